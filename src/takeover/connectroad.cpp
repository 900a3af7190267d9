/*
 * Runs one connect as a state machine on m_step. start() reads the location, locationRead()
 * settles the server, port and password, and VerbindenDeel2() picks local ports and opens the web
 * forward. forwardOpened() checks the forward, verdictReached() decides whether to go on, and
 * ShowPCList() asks for the list. listArrived() parses the list, and two timed pauses put up the
 * wake banner before listChecked() counts the lines. Each handler first checks that the road is at
 * its own step, so answers that come after end() or cancel() do nothing. m_attempt lives for one
 * connect only. end() emits finished() and closes the report, while cancel() closes the report
 * without finished().
 */
#include "connectroad.h"

#include "school/pclist.h"
#include "school/schoolchannel.h"
#include "settings/ini.h"
#include "settings/profiles.h"
#include "settings/settingspaths.h"
#include "shell/shell.h"
#include "ssh/sshtunnel.h"
#include "tunnel/forwardopener.h"
#include "tunnel/forwardopening.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnelcheck.h"
#include "tunnel/tunnels.h"
#include "tunnel/webforwardcheck.h"

namespace
{

// Each of the two pauses around the wake banner, so the list's arrival and finished() are 200 ms
// apart.
constexpr int BannerPauseMs = 100;

/// The message for a server value or port that cannot be used: cause, then the advice.
QString badAddressText(const QString& cause)
{
    // Only the text of the verdict message is used. It holds the cause, a blank line, then the
    // tunnel advice.
    return MessageForVerdict(cause + QStringLiteral("\r\n\r\n") + TunnelFailureText()).text;
}

bool isListed(const QStringList& names, const QString& text)
{
    for (const QString& name : names) {
        if (name.toUpper() == text.toUpper())
            return true;
    }
    return false;
}

} // namespace

ConnectRoad::ConnectRoad(Parts parts) : m(parts), m_pause(parts.shell.clock())
{
    // Each pause is one shot; pauseOver() starts the timer again for the second pause.
    m_pause.setSingleShot(true);
    connect(&m_pause, &ClockTimer::timeout, this, &ConnectRoad::pauseOver);
    connect(&m.opener, &ForwardOpening::finished, this, &ConnectRoad::forwardOpened);
    connect(&m.opener, &ForwardOpening::noFreePort, this, [this] {
        // A lack of free ports ends the road only while the forward is being opened; at any other
        // step it is ignored.
        if (m_step == Step::OpeningForward)
            end(ConnectOutcome::Verdict::NoFreePort, NoFreePortMessage());
    });
    connect(&m.tunnels, &Tunnels::sessionStep, this,
            [this](Tunnels::Forward forward, const QString& step) {
                // Only the web forward's SSH steps go into the report, and only while a connect
                // runs.
                if (isRunning() && forward == Tunnels::Forward::Web)
                    note(QStringLiteral("SSH: ") + step);
            });
}

ConnectRoad::~ConnectRoad() = default;

void ConnectRoad::setStep(Step step)
{
    // Setting the same step again emits no stepChanged().
    if (m_step == step)
        return;
    m_step = step;
    emit stepChanged(step);
}

void ConnectRoad::start(const QString& text, bool strict)
{
    if (isRunning())
        return;
    m_strictAlways = strict;
    // A fresh context object for this connect; the previous one was reset by end() or cancel().
    m_attempt = std::make_unique<QObject>();
    m.tunnels.AllowNewLogin();
    // Clears the server, port, password and TiniPath of the previous connect, so none of them
    // carries over.
    m.current = {};

    setStep(Step::ReadingLocation);
    // An empty text ends the road before any port is taken or any forward is opened.
    if (text.isEmpty()) {
        end(ConnectOutcome::Verdict::NoLocationText,
            QStringLiteral("U dient een profiel te kiezen of een serveradres op te geven voor u "
                           "op Verbinden klikt."));
        return;
    }
    if (!isListed(LoadProfileNames(m.paths.ProfilesFolder), text)) {
        // Text that names no saved profile goes on at once, with no location read.
        locationRead(text, std::nullopt);
        return;
    }
    m.current.TiniPath = LocationFilePath(m.paths.ProfilesFolder, text);
    ReadLocation(
        m.paths.ProfilesFolder, m.passwords, text, m_attempt.get(),
        [this, text](const std::optional<Location>& location) { locationRead(text, location); });
}

void ConnectRoad::locationRead(const QString& text, const std::optional<Location>& location)
{
    // A location that arrives after cancel() or end() finds the step changed and is dropped.
    if (m_step != Step::ReadingLocation)
        return;
    // Text that is no saved location is a server address.
    const ServerAddress server = ReadServerAddress(location ? location->Server : text);
    const QString password = location ? location->Password : QString();
    // Without a saved location, the port comes from ServerPort in the General section of the
    // settings file.
    const QString port = location ? location->Port
                                  : ReadIniValue(m.paths.SettingsFile, QStringLiteral("General"),
                                                 QStringLiteral("ServerPort"));
    if (!server.error.isEmpty()) {
        end(ConnectOutcome::Verdict::BadPort, badAddressText(server.error));
        return;
    }
    m.current.CurrentServer = server.host;
    // A port in the server value comes before the location's or the settings' port.
    m.current.CurrentPort = server.port != 0 ? server.port : SshPortNumber(port);
    // A result of zero means neither source gave a usable port, and the road ends as BadPort.
    if (m.current.CurrentPort == 0) {
        end(ConnectOutcome::Verdict::BadPort,
            badAddressText(QStringLiteral("De poort van de server is geen geldig poortnummer "
                                          "(een getal van 1 tot en met 65535).")));
        return;
    }
    // One pass of arg(): a server name is outside text and may hold a "%1" of its own.
    note(QStringLiteral("%1: server %2, SSH-poort %3, wachtwoord %4")
             .arg(location ? QStringLiteral("Opgeslagen locatie") : QStringLiteral("Serveradres"),
                  server.host, QString::number(m.current.CurrentPort),
                  password.isEmpty() ? QStringLiteral("wordt gevraagd")
                                     : QStringLiteral("uit de sleutelbos of de locatie")));
    if (!password.isEmpty()) {
        // A known password skips the prompt. VerbindenDeel2() is then called while the step is
        // still ReadingLocation, which is why it accepts that step.
        VerbindenDeel2(password);
        return;
    }
    setStep(Step::AskingPassword);
    emit passwordNeeded();
}

void ConnectRoad::VerbindenDeel2(const QString& lvWachtwoord)
{
    // A password answer that comes after the forward has started opening, or after the end, is
    // ignored.
    if (m_step != Step::ReadingLocation && m_step != Step::AskingPassword)
        return;
    m.current.CurrentPassword = lvWachtwoord;
    // An empty answer from the prompt ends the road; no ports are taken then.
    if (lvWachtwoord.isEmpty()) {
        end(ConnectOutcome::Verdict::NoPassword,
            QStringLiteral("Het wachtwoord is niet ingesteld."));
        return;
    }
    // Each port is searched from its previous value. If either search gives zero, the road ends
    // before any forward is opened.
    m.ports.PCpoort = m.ports.NextFreePort(m.ports.PCpoort);
    m.ports.PHPpoort = m.ports.NextFreePort(m.ports.PHPpoort);
    if (m.ports.PCpoort == 0 || m.ports.PHPpoort == 0) {
        end(ConnectOutcome::Verdict::NoFreePort, NoFreePortMessage());
        return;
    }

    setStep(Step::OpeningForward);
    emit searching();
    note(QStringLiteral("Doorverbinding openen: lokale poort %1 naar localhost:80 via SSH-server "
                        "%2 (poort %3) als rdpuser")
             .arg(QString::number(m.ports.PHPpoort), m.current.CurrentServer,
                  QString::number(m.current.CurrentPort)));
    m.opener.openWeb();
}

void ConnectRoad::forwardOpened()
{
    // A forward that finishes after cancel() or end() is ignored.
    if (m_step != Step::OpeningForward)
        return;
    note(ListeningStep(m.tunnels.WebTunnel()));
    // Checked also after ten attempts that did not listen: the check tells why.
    setStep(Step::CheckingForward);
    // The QPointer turns null when end() or cancel() resets m_attempt, so a check answer that
    // comes after that is dropped.
    const QPointer<QObject> attempt = m_attempt.get();
    m.check.CheckWebTunnel([this, attempt](const QString& verdict) {
        if (attempt)
            verdictReached(verdict);
    });
}

void ConnectRoad::verdictReached(const QString& verdict)
{
    if (m_step != Step::CheckingForward)
        return;
    note(QStringLiteral("Controle van de doorverbinding: ") +
         (verdict.isEmpty() ? QStringLiteral("in orde") : FirstLine(verdict)));
    // A refused key is tested before MessageForVerdict(), so the user gets no network advice for
    // it.
    if (!verdict.isEmpty() && m.check.webFailure() == SshFailure::KeyNotTrusted) {
        // The user said no to the key: no network advice.
        end(ConnectOutcome::Verdict::KeyNotTrusted, KeyNotTrustedText());
        return;
    }
    const VerdictMessage message = MessageForVerdict(verdict);
    // A verdict that does not allow going on ends the road. Otherwise a non-empty message is sent
    // as a notice and the list is still fetched.
    if (!message.goOn) {
        end(ConnectOutcome::Verdict::ForwardUnusable, message.text);
        return;
    }
    if (message.kind != VerdictMessage::Kind::None)
        emit notice(message.text);
    ShowPCList();
}

void ConnectRoad::ShowPCList()
{
    const bool active = m.ports.phpPortActive;
    m.shell.DebugMessage(QStringLiteral(": phpPort #") + QString::number(m.ports.PHPpoort) +
                             QStringLiteral(": Active= ") +
                             (active ? QStringLiteral("True") : QStringLiteral("False")),
                         true);
    emit fetchingList();

    // Without debug mode a failing step is passed over; with it the first failure is shown.
    m_strict = !active || m.shell.debugmode || m_strictAlways;
    setStep(Step::FetchingList);
    // With no active port no request is sent; the fixed answer goes straight to listArrived() with
    // a default WebError.
    if (!active) {
        listArrived(QStringLiteral("#"), WebError());
        return;
    }
    m.channel.QueryServer(
        ServerScriptUrl(m.ports.PHPpoort, m.altPath, QStringLiteral("wppclist.php")),
        m_attempt.get(),
        [this](const QString& answer, const WebError& error) { listArrived(answer, error); });
}

void ConnectRoad::listArrived(const QString& answer, const WebError& error)
{
    if (m_step != Step::FetchingList)
        return;
    // In non-strict mode a failed request does not end the road here; its answer is judged below
    // like any other.
    if (m_strict && error.number != WebError::None) {
        end(ConnectOutcome::Verdict::ListNotFetched,
            QStringLiteral("De lijst met werkstations kon niet worden opgehaald.\r\n\r\n") +
                error.description);
        return;
    }
    m.shell.DebugMessage(QStringLiteral("\r\nOntvangen gegevens:") + answer, true);

    // An empty answer ends the road as NoData, whatever the strictness.
    if (answer.isEmpty()) {
        const QString noData = QStringLiteral(
            "Er zijn geen gegevens ontvangen van de server binnen de gestelde tijd.");
        m.shell.DebugMessage(noData, false);
        end(ConnectOutcome::Verdict::NoData,
            noData + QStringLiteral("\r\n\r\nMeld dit aan uw ict-er."));
        return;
    }
    // ParsePCList() fills m.pcs; its line count, or none on a bad line, is kept for listChecked()
    // after the pauses.
    m_parsed = ParsePCList(answer, m.pcs);
    setStep(Step::BannerBefore);
    m_pause.start(BannerPauseMs);
}

void ConnectRoad::pauseOver()
{
    // BannerBefore shows the banner and starts the second pause, and BannerAfter goes on to the
    // count. A timer that fires at any other step does nothing.
    switch (m_step) {
    case Step::BannerBefore:
        emit wakeBanner(m.pcs.WakeablePresent);
        setStep(Step::BannerAfter);
        m_pause.start(BannerPauseMs);
        return;
    case Step::BannerAfter:
        listChecked();
        return;
    default:
        return;
    }
}

void ConnectRoad::listChecked()
{
    // In non-strict mode a bad line does not end the road: m_parsed is empty, n becomes 0, and the
    // road ends as NoWorkstations.
    if (!m_parsed && m_strict) {
        end(ConnectOutcome::Verdict::BadLine,
            QStringLiteral("De lijst met werkstations van de server bevat een onjuiste "
                           "regel.\r\n\r\nMeld dit aan uw ict-er."));
        return;
    }
    const qint16 n = m_parsed.value_or(0);
    note(m_parsed ? QStringLiteral("Werkstationlijst: %1 regels").arg(n)
                  : QStringLiteral("Werkstationlijst: onjuiste regel"));
    if (n == 0) {
        end(ConnectOutcome::Verdict::NoWorkstations,
            QStringLiteral("Er zijn geen beschikbare werkstations aangetroffen.\r\n\r\nEr staan "
                           "op school geen werkstations klaar in de 'WEL overnemen'-stand."));
        return;
    }
    // A count of -1 from the parser is taken as a list without its type mark.
    if (n == -1) {
        const QString noType = QStringLiteral(
            "De ontvangen gegevens bevatten geen informatie over het type werkplekpoort.");
        m.shell.DebugMessage(noType, false);
        end(ConnectOutcome::Verdict::NoTypeMark,
            noType + QStringLiteral("\r\n\r\nMeld dit aan uw ict-er."));
        return;
    }
    m.shell.DebugMessage(QStringLiteral("Aantal PC's: ") + QString::number(n), true);
    end(ConnectOutcome::Verdict::Listed, QString(), n);
}

void ConnectRoad::note(const QString& step) const
{
    m.shell.report().add(step);
}

void ConnectRoad::end(ConnectOutcome::Verdict verdict, const QString& text, qint16 count)
{
    // The timer is stopped and the attempt reset first, so no pause or pending answer can act
    // after the end. The step is Idle before finished(), so its handlers see a road that is not
    // running.
    m_pause.stop();
    m_attempt.reset();
    setStep(Step::Idle);
    // The face tells the outcome while the report is open, so that its box offers it.
    emit finished(ConnectOutcome{verdict, text, count});
    // "Einde" is written after the face has told the outcome, as the last line before the report
    // closes.
    note(QStringLiteral("Einde"));
    m.shell.report().close();
}

void ConnectRoad::cancel()
{
    // Cancelling an idle road does nothing, and the report is left alone.
    if (!isRunning())
        return;
    note(QStringLiteral("Afgebroken"));
    m.shell.report().close();
    m_pause.stop();
    m_attempt.reset();
    setStep(Step::Idle);
    // The step is Idle before the opener, check and channel are cancelled, so any signal they
    // still send is ignored by the step checks.
    m.opener.cancel();
    m.check.cancel();
    m.channel.abort();
}
