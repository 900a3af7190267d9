#include "schoolchannel.h"

#include "shell/shell.h"

#include <QUrl>

QString ServerScriptUrl(quint16 PHPpoort, const QString& altPath, const QString& script)
{
    return QStringLiteral("http://localhost:") + QString::number(PHPpoort) +
           QStringLiteral("/rdp/") + altPath + script;
}

QString QueryValue(const QString& value)
{
    // ":" stays readable in MAC texts; it has no meaning inside a query value.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, ":"));
}

QString TrimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}

SchoolChannel::SchoolChannel(const Shell& shell) : m_shell(shell)
{
    QObject::connect(&Inet1, &WebRequest::StateChanged, &Inet1,
                     [this](qint16 state) { Inet1_StateChanged(state); });
}

void SchoolChannel::Inet1_StateChanged(qint16 state)
{
    inet1State = state;
    if (state == WebRequest::Connecting) {
        Inet1.Tag = QString::number(state);
        inet1Received = false;
    } else {
        Inet1.Tag += QLatin1Char(',') + QString::number(state);
    }
    if (state == WebRequest::ResponseReceived)
        inet1Received = true;
}

QString SchoolChannel::QueryServer(const QString& url, WebError* error)
{
    m_shell.DebugMessage(url, false);
    WebError failure;
    const QString answer = TrimBlanks(Inet1.OpenURL(url, &failure));
    if (error)
        *error = failure;
    if (failure.number != WebError::None)
        return {};
    Inet1.WaitWhileExecuting();
    return answer;
}
