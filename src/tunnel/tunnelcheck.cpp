#include "tunnelcheck.h"

#include "platform/clock.h"
#include "platform/eventwait.h"
#include "platform/sshtunnel.h"
#include "school/schoolchannel.h"
#include "shell/shell.h"
#include "tunnel/portstate.h"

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
    EventWait wait;
    QObject::connect(&channel.Inet1, &WebRequest::StateChanged, &channel.Inet1, [&] {
        if (channel.inet1State >= WebRequest::Disconnecting)
            wait.finish();
    });
    wait.run(10000);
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

VerdictMessage MessageForVerdict(const QString& verdict)
{
    using Kind = VerdictMessage::Kind;
    if (verdict.isEmpty())
        return {};
    if (verdict.startsWith(QLatin1String("off")))
        return {Kind::Problem, verdict.mid(4), false};
    if (verdict.startsWith(QLatin1String("msg")))
        return {Kind::Notice, verdict.mid(4), true};
    return {Kind::Problem, verdict + QStringLiteral("\r\n\r\n") + closingSentence(), false};
}

TunnelCheck::TunnelCheck(Shell& shell, SshTunnel& webTunnel, PortState& ports,
                         SchoolChannel& channel, const QString& altPath, const QString& errorFile)
    : m_shell(shell), m_webTunnel(webTunnel), m_ports(ports), m_channel(channel),
      m_altPath(altPath), m_errorFile(errorFile)
{
}

QString TunnelCheck::CheckTunnel(const QString& kind)
{
    if (kind == QLatin1String("php"))
        return CheckWebTunnel();
    if (kind == QLatin1String("rdp"))
        return CheckDesktopTunnel();
    return {};
}

QString TunnelCheck::CheckWebTunnel()
{
    QString verdict;
    if (!m_webTunnel.IsListening()) {
        m_webTunnel.WriteLastErrorFile(m_errorFile);
        verdict = TunnelFailureText();
        m_shell.DebugMessage(m_webTunnel.LastErrorText(), true);
    }
    if (verdict.isEmpty()) {
        if (m_ports.phpPortActive) {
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
        ServerScriptUrl(m_ports.PHPpoort, m_altPath, QStringLiteral("test.php")), &error));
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
    if (m_ports.pcPortActive) {
        m_shell.DebugMessage(QStringLiteral("De tunnel naar de server is beschikbaar."), false);
        return {};
    }
    m_shell.DebugMessage(QStringLiteral("Tunnel naar de server NIET beschikbaar."), false);
    return TunnelFailureText();
}
