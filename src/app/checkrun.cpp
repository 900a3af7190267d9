/*
 * Runs a saved location's connect road with no window and collects each step in a report. Message
 * boxes go into the report and get an automatic refusing answer, and an unknown host key or a
 * missing password is refused at once, so nothing waits for a person. start looks up the location,
 * gives the forwards their own loopback ports and starts the road; the road's finished signal
 * reaches ended, which turns the outcome or the workstation list into a result. finish writes the
 * last line, closes the report, stops the forwards and emits finished.
 */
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
    // Listening on the loopback address without a port lets the system pick a free one; the probe
    // closes on return and only the number is kept, and a failed listen gives 0.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

} // namespace

// The box text goes into the report. A box with only an Ok button is answered Ok and every other
// set of buttons is answered No, so each question gets the refusing answer.
void CheckRun::ReportBoxes::open(const Box& box, const QObject*, Answered answered)
{
    if (target)
        target->add(QStringLiteral("Melding: ") + box.text);
    // The caller may pass no callback, and then there is nothing to answer.
    if (answered)
        answered(box.buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::No);
}

// Members are built in their header order, so m_shell exists before m_ports, m_channel and
// m_check, and m_road comes last because it holds references to nearly all the others.
CheckRun::CheckRun(Services services, const QString& dataFolder)
    : m_services(services), m_dataFolder(dataFolder), m_shell(m_boxes, services.clock),
      m_ports(m_shell, services.tcpTable),
      m_tunnels(m_current, QDir(dataFolder).filePath(QStringLiteral("known_hosts"))),
      m_channel(m_shell),
      m_check(m_shell, m_tunnels.WebTunnel(), m_ports, m_channel, m_altPath,
              QDir(dataFolder).filePath(QStringLiteral("Laatste foutmelding.xml"))),
      m_paths{QDir(dataFolder).filePath(QStringLiteral("MyPlaces")),
              QDir(dataFolder).filePath(QStringLiteral("settings.ini"))},
      m_road({m_shell, services.passwords, m_paths, m_ports, m_tunnels, m_current, m_check,
              m_channel, m_pcs, m_altPath})
{
    // m_boxes is built before m_shell, so it can only be pointed at the report here, after the
    // initializer list.
    m_boxes.target = &m_shell.report();
    m_channel.Inet1.RequestTimeout = 30;
    // The key is reported and refused straight away, so the road goes on to its own failure
    // instead of waiting for an answer.
    connect(&m_tunnels, &Tunnels::hostKeyUnknown, this, [this](Tunnels::Kind kind) {
        m_shell.report().add(QStringLiteral("Serversleutel niet vertrouwd: een controle vraagt "
                                            "niets; bevestig de sleutel in het programma"));
        m_tunnels.answerHostKey(kind, false);
    });
    // With no stored password the road goes on through VerbindenDeel2 with no text, so it reaches
    // its own end rather than waiting.
    connect(&m_road, &ConnectRoad::passwordNeeded, this, [this] {
        m_shell.report().add(QStringLiteral("Geen wachtwoord in de sleutelbos of de locatie; een "
                                            "controle vraagt er niet om"));
        m_road.VerbindenDeel2(QString());
    });
    connect(&m_road, &ConnectRoad::notice, this, [this](const QString& text) {
        m_shell.report().add(QStringLiteral("Melding: ") + text);
    });
    connect(&m_road, &ConnectRoad::finished, this, &CheckRun::ended);
}

CheckRun::~CheckRun()
{
    // The road is cancelled before the forwards stop. finish also stops them, so this matters when
    // the object is destroyed before finished has been emitted.
    m_road.cancel();
    m_tunnels.StopAll();
}

void CheckRun::start(const QString& location)
{
    m_shell.report().begin(QStringLiteral("Controle van locatie \"%1\"").arg(location));
    QString found;
    // The match ignores case, but the stored spelling is kept for the road. If two names differ
    // only in case, the later one in the list wins.
    for (const QString& name : LoadProfileNames(m_paths.ProfilesFolder)) {
        if (name.compare(location, Qt::CaseInsensitive) == 0)
            found = name;
    }
    // The known locations go into the report as a hint. finish is queued, so finished comes only
    // after start returns, once the event loop runs, just as it does when the road ends.
    if (found.isEmpty()) {
        m_shell.report().add(
            QStringLiteral("Locaties in %1: %2")
                .arg(m_paths.ProfilesFolder,
                     LoadProfileNames(m_paths.ProfilesFolder).join(QStringLiteral(", "))));
        QMetaObject::invokeMethod(
            this,
            [this, location] {
                finish(UnknownLocation,
                       QStringLiteral("Mislukt: er is geen locatie \"%1\".").arg(location));
            },
            Qt::QueuedConnection);
        return;
    }
    // Ports of its own, beside those of a program that runs.
    m_ports.Reload();
    m_ports.PHPpoort = freeLoopbackPort();
    m_ports.PCpoort = freeLoopbackPort();
    m_road.start(found, true);
}

void CheckRun::ended(const ConnectOutcome& outcome)
{
    if (outcome.verdict != ConnectOutcome::Verdict::Listed) {
        // The same text as the program's box, then the forward's own failure when it has one:
        // it says more than the general text about the network.
        m_shell.report().add(QStringLiteral("Melding: ") + outcome.text);
        const QString ssh = m_tunnels.WebTunnel().LastErrorText();
        // The tunnel's own error text replaces the first line of the outcome only for these two
        // verdicts, and only when that text is not empty.
        const bool forward = outcome.verdict == ConnectOutcome::Verdict::ForwardUnusable ||
                             outcome.verdict == ConnectOutcome::Verdict::KeyNotTrusted;
        return finish(Failed, QStringLiteral("Mislukt: ") +
                                  (forward && !ssh.isEmpty() ? ssh : FirstLine(outcome.text)));
    }
    int listed = 0;
    // Records with an empty Name are skipped and not counted. With three records, one of them
    // nameless, the last line is "Gelukt: 2 werkstations ontvangen."
    for (PCRecord& record : m_pcs.PCList) {
        if (record.Name.isEmpty())
            continue;
        m_shell.report().add(QStringLiteral("Werkstation: ") + PCDisplayLine(record));
        ++listed;
    }
    finish(Arrived, QStringLiteral("Gelukt: %1 werkstations ontvangen.").arg(listed));
}

void CheckRun::finish(Result result, const QString& last)
{
    // The last line is added and the report closed before finished is emitted, so a receiver that
    // prints the report gets all of it.
    m_shell.report().add(last);
    m_shell.report().close();
    m_tunnels.StopAll();
    emit finished(result);
}
