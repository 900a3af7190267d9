#include "checkrun.h"

#include "settings/profiles.h"
#include "ssh/sshtunnel.h"
#include "takeover/pcline.h"

#include <QDir>
#include <QTcpServer>

namespace
{

/// A free port on the loopback address, chosen by the system: none of the ports that the
/// program takes from its "Tunnel" setting on.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

} // namespace

BoxAnswer CheckRun::ReportBoxes::show(const QString& text, const QString&, BoxIcon,
                                      BoxButtons buttons, const QString&)
{
    if (target)
        target->add(QStringLiteral("Melding: ") + text);
    return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::No;
}

CheckRun::CheckRun(Services services, const QString& dataFolder)
    : m_services(services), m_dataFolder(dataFolder), m_shell(m_boxes, services.clock),
      m_ports(m_shell, services.tcpTable),
      m_tunnels(m_current, QDir(dataFolder).filePath(QStringLiteral("known_hosts"))),
      m_channel(m_shell),
      m_check(m_shell, m_tunnels.WebTunnel(), m_ports, m_channel, m_altPath,
              QDir(dataFolder).filePath(QStringLiteral("Laatste foutmelding.xml"))),
      m_opener(m_tunnels, m_ports, services.clock)
{
    m_boxes.target = &m_shell.report();
    connect(&m_opener, &ForwardOpener::finished, this, &CheckRun::forwardOpened);
    connect(&m_opener, &ForwardOpener::noFreePort, this,
            [this] { fail(QStringLiteral("er is geen vrije lokale poort.")); });
    connect(&m_tunnels, &Tunnels::sessionStep, this, [this](Tunnels::Kind, const QString& step) {
        m_shell.report().add(QStringLiteral("SSH: ") + step);
    });
    connect(&m_tunnels, &Tunnels::hostKeyUnknown, this, [this](Tunnels::Kind kind) {
        m_shell.report().add(QStringLiteral("Serversleutel niet vertrouwd: een controle vraagt "
                                            "niets; bevestig de sleutel in het programma"));
        m_tunnels.answerHostKey(kind, false);
    });
}

CheckRun::~CheckRun()
{
    m_opener.cancel();
    m_check.cancel();
    m_channel.abort();
    m_tunnels.StopAll();
}

void CheckRun::start(const QString& location)
{
    m_shell.report().begin(QStringLiteral("Controle van locatie \"%1\"").arg(location));
    const QString folder = QDir(m_dataFolder).filePath(QStringLiteral("MyPlaces"));
    QString found;
    for (const QString& name : LoadProfileNames(folder)) {
        if (name.compare(location, Qt::CaseInsensitive) == 0)
            found = name;
    }
    if (found.isEmpty()) {
        m_shell.report().add(QStringLiteral("Locaties in %1: %2")
                                 .arg(folder, LoadProfileNames(folder).join(QStringLiteral(", "))));
        QMetaObject::invokeMethod(
            this,
            [this, location] {
                finish(UnknownLocation,
                       QStringLiteral("Mislukt: er is geen locatie \"%1\".").arg(location));
            },
            Qt::QueuedConnection);
        return;
    }
    m_step = Step::ReadingLocation;
    ReadLocation(folder, m_services.passwords, found, this,
                 [this](const std::optional<Location>& read) { locationRead(read); });
}

void CheckRun::locationRead(const std::optional<Location>& location)
{
    if (!location)
        return fail(QStringLiteral("de locatie kan niet worden gelezen."));
    m_current.CurrentServer = location->Server;
    m_current.CurrentPort = SshPortNumber(location->Port);
    if (m_current.CurrentPort == 0)
        return fail(QStringLiteral("de poort van de server is geen geldig poortnummer."));
    m_current.CurrentPassword = location->Password;
    m_shell.report().hide(location->Password);
    m_shell.report().add(QStringLiteral("Opgeslagen locatie: server %1, SSH-poort %2")
                             .arg(m_current.CurrentServer, QString::number(m_current.CurrentPort)));
    if (location->Password.isEmpty())
        return fail(QStringLiteral("er staat geen wachtwoord in de sleutelbos of de locatie; "
                                   "een controle vraagt er niet om."));

    m_ports.Reload();
    m_ports.PHPpoort = freeLoopbackPort();
    if (m_ports.PHPpoort == 0)
        return fail(QStringLiteral("er is geen vrije lokale poort."));
    m_shell.report().add(QStringLiteral("Doorverbinding openen: lokale poort %1 naar "
                                        "localhost:80 via SSH-server %2 (poort %3) als rdpuser")
                             .arg(QString::number(m_ports.PHPpoort), m_current.CurrentServer,
                                  QString::number(m_current.CurrentPort)));
    m_step = Step::OpeningForward;
    m_opener.openWeb();
}

void CheckRun::forwardOpened()
{
    if (m_step != Step::OpeningForward)
        return;
    m_shell.report().add(ListeningStep(m_tunnels.WebTunnel()));
    m_step = Step::CheckingForward;
    m_check.CheckWebTunnel([this](const QString& verdict) { verdictReached(verdict); });
}

void CheckRun::verdictReached(const QString& verdict)
{
    const VerdictMessage message = MessageForVerdict(verdict);
    m_shell.report().add(QStringLiteral("Controle van de doorverbinding: ") +
                         (verdict.isEmpty() ? QStringLiteral("in orde") : FirstLine(verdict)));
    if (!message.goOn) {
        // The forward's own failure says more than the general text about the network.
        const QString ssh = m_tunnels.WebTunnel().LastErrorText();
        return fail(verdict.endsWith(TunnelFailureText()) && !ssh.isEmpty()
                        ? ssh
                        : FirstLine(message.text));
    }
    m_step = Step::FetchingList;
    m_channel.QueryServer(
        ServerScriptUrl(m_ports.PHPpoort, m_altPath, QStringLiteral("wppclist.php")), this,
        [this](const QString& answer, const WebError& error) { listArrived(answer, error); });
}

void CheckRun::listArrived(const QString& answer, const WebError& error)
{
    if (error.number != WebError::None)
        return fail(QStringLiteral("de lijst met werkstations kon niet worden opgehaald: ") +
                    error.description);
    const std::optional<qint16> count = ParsePCList(answer, m_pcs);
    if (!count)
        return fail(QStringLiteral("de lijst met werkstations bevat een onjuiste regel."));
    if (*count == -1)
        return fail(QStringLiteral("de lijst met werkstations heeft geen eindteken."));
    int listed = 0;
    for (PCRecord& record : m_pcs.PCList) {
        if (record.Name.isEmpty())
            continue;
        m_shell.report().add(QStringLiteral("Werkstation: ") + PCDisplayLine(record));
        ++listed;
    }
    if (listed == 0)
        return fail(QStringLiteral("er staan geen werkstations op de lijst."));
    finish(Arrived, QStringLiteral("Gelukt: %1 werkstations ontvangen.").arg(listed));
}

void CheckRun::fail(const QString& why)
{
    finish(Failed, QStringLiteral("Mislukt: ") + why);
}

void CheckRun::finish(Result result, const QString& last)
{
    m_step = Step::Idle;
    m_shell.report().add(last);
    m_shell.report().close();
    m_tunnels.StopAll();
    emit finished(result);
}
