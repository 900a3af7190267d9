#include "tunnelcheck.h"

#include "app/shell.h"
#include "platform/clock.h"
#include "platform/sshtunnel.h"
#include "school/schoolchannel.h"
#include "tunnel/frmsockets.h"

#include <QEventLoop>
#include <QTimer>

namespace
{

QString firewallText()
{
    return QStringLiteral("Kan geen verbinding maken met internet.\r\n"
                          "Wellicht wordt de werkplekpoort geblokkeerd wordt door de windows "
                          "firewall.");
}

QString missingFilesText()
{
    return QStringLiteral("Kan wel contact krijgen met de school(web)server\r\n"
                          "Maar niet alle benodigde bestanden zijn aanwezig op de server.");
}

QString defaultOffVerdict()
{
    return QStringLiteral("off,De werkplekpoort op deze vestiging is uitgeschakeld.");
}

QString closingSentence()
{
    return QStringLiteral("Als u het probleem niet kunt oplossen meld dit dan aan uw ict-er.");
}

/// Runs window events while the channel's last state is below 9, for at most 10 seconds.
void waitForDisconnect(SchoolChannel& channel)
{
    if (channel.inet1State >= WebRequest::Disconnecting)
        return;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&channel.Inet1, &WebRequest::StateChanged, &loop, [&] {
        if (channel.inet1State >= WebRequest::Disconnecting)
            loop.quit();
    });
    limit.start(10000);
    loop.exec();
}

} // namespace

QString TunnelFailureText()
{
    return QStringLiteral("Er kan geen beveiligde verbinding met de server worden gemaakt.\r\n\r\n"
                          "Controleer of u de netwerkgegevens uit de handleiding goed hebt "
                          "ingevuld bij 'Opties'.\r\n"
                          "Het kan ook zijn dat de huis- of schoolinternetverbinding traag is of "
                          "niet actief.\r\n"
                          "Wellicht wordt uw internetverbinding geblokkeerd door een firewall.");
}

TunnelCheck::TunnelCheck(Shell& shell, SshTunnel& webTunnel, frmSockets& sockets,
                         SchoolChannel& channel, const QString& altPath, const QString& errorFile)
    : m_shell(shell), m_webTunnel(webTunnel), m_sockets(sockets), m_channel(channel),
      m_altPath(altPath), m_errorFile(errorFile)
{
}

QString TunnelCheck::CheckTunnel(const QString& kind)
{
    QString verdict;
    if (kind == QLatin1String("php"))
        verdict = CheckWebTunnel();
    else if (kind == QLatin1String("rdp"))
        verdict = CheckDesktopTunnel();
    if (verdict.isEmpty())
        return verdict;
    if (verdict.startsWith(QLatin1String("off"))) {
        m_shell.ShowProblem(verdict.mid(4));
        return verdict;
    }
    if (verdict.startsWith(QLatin1String("msg"))) {
        m_shell.ShowNotice(verdict.mid(4));
        return {};
    }
    m_shell.ShowProblem(verdict + QStringLiteral("\r\n\r\n") + closingSentence());
    return verdict;
}

QString TunnelCheck::CheckWebTunnel()
{
    QString verdict;
    if (m_webTunnel.IsListening() == 0) {
        m_webTunnel.WriteLastErrorFile(m_errorFile);
        verdict = TunnelFailureText();
        m_shell.DebugMessage(m_webTunnel.LastErrorText(), true);
    }
    if (verdict.isEmpty()) {
        if (m_sockets.phpPortActive) {
            m_shell.DebugMessage(QStringLiteral("De tunnel naar de server is klaar voor gebruik."),
                                 false);
        } else {
            m_shell.DebugMessage(QStringLiteral("Tunnel naar de server NIET beschikbaar."), true);
            verdict = TunnelFailureText();
        }
    }
    if (!verdict.isEmpty())
        return verdict;

    Clock& clock = m_shell.clock();
    const QDateTime started = clock.now();
    WebError error;
    const QString answer = TrimBlanks(m_channel.Inet1.OpenURL(
        ServerScriptUrl(m_sockets.PHPpoort, m_altPath, QStringLiteral("test.php")), &error));
    m_channel.Inet1.WaitWhileExecuting();
    const double requestTime = double(started.msecsTo(clock.now())) / 1000.0;
    m_shell.DebugMessage(QStringLiteral("requesttime: ") + QString::number(requestTime), false);
    m_shell.DebugMessage(QStringLiteral("Errornr: ") + QString::number(error.number), false);
    m_shell.DebugMessage(QStringLiteral("Errordesc: ") + error.description, false);

    waitForDisconnect(m_channel);
    m_shell.DebugMessage(QStringLiteral("inet-object state changes: ") + m_channel.Inet1.Tag,
                         false);
    m_shell.DebugMessage(QStringLiteral("document?: ") + m_channel.Inet1.Document(), false);

    if (m_channel.Inet1.Tag.startsWith(QLatin1String("3,9")))
        return firewallText();
    if (!m_channel.inet1Received) {
        m_shell.DebugMessage(
            QStringLiteral("Kan geen contact krijgen met de school(web)server\r\n") +
                (requestTime < 10.0
                     ? QStringLiteral("Dit kan worden veroorzaakt door een incorrect wachtwoord.")
                     : QStringLiteral("Dit kan worden veroorzaakt door een incorrect serveradres "
                                      "of doordat de server niet bereikbaar is.")),
            true);
        return TunnelFailureText();
    }
    if (answer == QLatin1String("ok")) {
        m_shell.DebugMessage(QStringLiteral("De webpagina (test.php) is bereikbaar en "
                                            "rapporteert dat de benodigde bestanden bestaan."),
                             true);
        return {};
    }
    m_shell.DebugMessage(answer, true);
    if (answer.startsWith(QLatin1String("off")))
        return answer.size() >= 5 ? answer : defaultOffVerdict();
    if (answer.startsWith(QLatin1String("msg")))
        return answer;
    return missingFilesText();
}

QString TunnelCheck::CheckDesktopTunnel()
{
    if (m_sockets.pcPortActive) {
        m_shell.DebugMessage(QStringLiteral("De tunnel naar de server is beschikbaar."), false);
        return {};
    }
    m_shell.DebugMessage(QStringLiteral("Tunnel naar de server NIET beschikbaar."), false);
    return TunnelFailureText();
}
