#include "pcline.h"

QString PCDisplayLine(PCRecord& record)
{
    QString state;
    if (record.Status & 2) {
        if (record.User == QLatin1String("geen"))
            record.User = QStringLiteral("niemand");
        state = QStringLiteral("staat aan, ") + record.User + QStringLiteral(" aangemeld");
    } else if (record.Status & 1) {
        state = QStringLiteral("staat uit, kan aan");
    } else {
        state = QStringLiteral("staat uit, kan niet aan");
    }
    return record.Name + QStringLiteral(" (") + state + QLatin1Char(')');
}
