#pragma once

#include "school/schoolrequests.h"

#include <QList>
#include <QPointer>
#include <QStringList>

/// Records the requests and answers them when the test says so. Unlike the real channel it
/// lets an answer through after abort() while the request's context lives, so that the test
/// sees what the monitor itself drops.
class FakeRequests : public SchoolRequests
{
public:
    struct Request {
        QString url;
        QPointer<QObject> context;
        Answer done;
    };

    void QueryServer(const QString& url, QObject* context, Answer done) override
    {
        requests.append({url, context, std::move(done)});
    }
    void abort() override { ++aborts; }

    /// Answers the newest request; false when its context is gone.
    bool answer(const QString& text, const WebError& error = {})
    {
        return answer(requests.size() - 1, text, error);
    }
    bool answer(qsizetype index, const QString& text, const WebError& error = {})
    {
        if (!requests.at(index).context)
            return false;
        const Answer done = requests.at(index).done; // done may add the next request
        done(text, error);
        return true;
    }
    /// The script and query of each request.
    QStringList scripts() const
    {
        QStringList all;
        for (const Request& request : requests)
            all << request.url.section(QStringLiteral("/rdp/"), 1);
        return all;
    }

    QList<Request> requests;
    int aborts = 0;
};
