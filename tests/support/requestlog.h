#pragma once

#include "net/webrequest.h"

#include <QStringList>

/// The documents a web request control asks for, noted as each request starts connecting.
class RequestLog : public QObject
{
public:
    explicit RequestLog(WebRequest& request)
    {
        connect(&request, &WebRequest::StateChanged, this, [this, &request](qint16 state) {
            if (state == WebRequest::Connecting)
                documents << request.Document();
        });
    }

    /// How many requests went to the script (for example "wppcwakeup.php").
    int count(const QString& script) const
    {
        return int(documents.filter(QStringLiteral("/rdp/") + script).size());
    }

    QStringList documents;
};
