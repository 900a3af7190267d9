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

QString StatusMeaning(quint8 status)
{
    switch (status) {
    case 0:
        return QStringLiteral("staat uit, kan niet aan");
    case 1:
        return QStringLiteral("staat uit, kan aan");
    case 2:
        return QStringLiteral("staat aan");
    case 3:
        return QStringLiteral("staat aan, kan aan");
    default:
        return QStringLiteral("onbekend");
    }
}
