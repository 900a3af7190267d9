#pragma once

#include "platform/webrequest.h"

#include <QString>

class Shell;

/// The URL of a school server script, reached through the web forward on local port
/// PHPpoort; altPath is "" or "test/".
QString ServerScriptUrl(quint16 PHPpoort, const QString& altPath, const QString& script);

/// A query value, percent-encoded so that "&", "=", "#" or a blank in it cannot change the query.
QString QueryValue(const QString& value);

/// The text without leading and trailing blanks (U+0020); other white space stays.
QString TrimBlanks(const QString& text);

/// The one request channel to the school server: the control Inet1 and the state of its
/// most recent request. The state history is kept in Inet1.Tag.
class SchoolChannel
{
public:
    explicit SchoolChannel(const Shell& shell);

    WebRequest Inet1;
    qint16 inet1State = 0;
    bool inet1Received = false;

    void Inet1_StateChanged(qint16 state);

    /// One request through Inet1; the answer without surrounding blanks. A failed request
    /// returns "" and passes its number and description on through error.
    QString QueryServer(const QString& url, WebError* error = nullptr);

private:
    const Shell& m_shell;
};
