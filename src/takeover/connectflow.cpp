#include "connectflow.h"

#include "school/pclist.h"
#include "settings/ini.h"
#include "settings/profiles.h"
#include "settings/settingspaths.h"
#include "settings/sorteren.h"
#include "shell/messageboxes.h"
#include "shell/shell.h"
#include "ssh/sshtunnel.h"
#include "takeover/connectview.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/frmpassword.h"
#include "takeover/pcline.h"
#include "tunnel/forwardopener.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnelcheck.h"
#include "tunnel/tunnels.h"

#include <QComboBox>
#include <QLabel>

namespace
{

constexpr int BannerPauseMs = 100;

QString badPortText()
{
    return MessageForVerdict(QStringLiteral("De poort van de server is geen geldig poortnummer "
                                            "(een getal van 1 tot en met 65535).\r\n\r\n") +
                             TunnelFailureText())
        .text;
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

ConnectFlow::ConnectFlow(Parts parts)
    : m(parts),
      m_opener(std::make_unique<ForwardOpener>(parts.tunnels, parts.ports, parts.shell.clock())),
      m_pause(parts.shell.clock())
{
    m_pause.setSingleShot(true);
    connect(&m_pause, &ClockTimer::timeout, this, &ConnectFlow::pauseOver);
    connect(m_opener.get(), &ForwardOpener::finished, this, &ConnectFlow::forwardOpened);
    connect(&m.tunnels, &Tunnels::sessionStep, this,
            [this](Tunnels::Kind kind, const QString& step) {
                if (isRunning() && kind == Tunnels::Kind::Web)
                    note(QStringLiteral("SSH: ") + step);
            });
    connect(m_opener.get(), &ForwardOpener::noFreePort, this, &ConnectFlow::noFreePort);
}

ConnectFlow::~ConnectFlow() = default;

frmPassword& ConnectFlow::passwordPrompt()
{
    if (!m_password) {
        m_password = std::make_unique<frmPassword>(
            [this](const QString& password) { VerbindenDeel2(password); },
            [this] { m.main.setIdle(); }, &m.main.window());
    }
    return *m_password;
}

void ConnectFlow::Verbinden()
{
    if (isRunning())
        return;
    m.channel.Inet1.RequestTimeout = 30;
    m.main.setBusy();
    m.tunnels.AllowNewLogin();
    m.current = {};

    const QString text = m.main.locationText();
    m.shell.report().begin(QStringLiteral("Verbinden met \"%1\"").arg(text));
    if (text.isEmpty()) {
        m.shell.ShowWarning(QStringLiteral("U dient een profiel te kiezen of een serveradres op "
                                           "te geven voor u op Verbinden klikt."));
        end();
        return;
    }
    m_step = Step::ReadingLocation;
    if (!isListed(m.main.locationNames(), text)) {
        locationRead(text, std::nullopt);
        return;
    }
    m.current.TiniPath = LocationFilePath(m.paths.ProfilesFolder, text);
    ReadLocation(
        m.paths.ProfilesFolder, m.passwords, text, this,
        [this, text](const std::optional<Location>& location) { locationRead(text, location); });
}

void ConnectFlow::locationRead(const QString& text, const std::optional<Location>& location)
{
    if (m_step != Step::ReadingLocation)
        return;
    // Text that is no saved location is a server address.
    const QString server = location ? location->Server : text;
    const QString password = location ? location->Password : QString();
    const QString port = location ? location->Port
                                  : ReadIniValue(m.paths.SettingsFile, QStringLiteral("General"),
                                                 QStringLiteral("ServerPort"));
    m.current.CurrentServer = server;
    m.current.CurrentPort = SshPortNumber(port);
    if (m.current.CurrentPort == 0) {
        m.shell.ShowProblem(badPortText());
        end();
        return;
    }
    // One pass of arg(): a server name is outside text and may hold a "%1" of its own.
    note(QStringLiteral("%1: server %2, SSH-poort %3, wachtwoord %4")
             .arg(location ? QStringLiteral("Opgeslagen locatie") : QStringLiteral("Serveradres"),
                  server, QString::number(m.current.CurrentPort),
                  password.isEmpty() ? QStringLiteral("wordt gevraagd")
                                     : QStringLiteral("uit de sleutelbos of de locatie")));
    if (!password.isEmpty()) {
        m.current.CurrentPassword = password;
        VerbindenDeel2(password);
        return;
    }
    m_step = Step::AskingPassword;
    passwordPrompt().exec();
}

void ConnectFlow::VerbindenDeel2(const QString& lvWachtwoord)
{
    m.current.CurrentPassword = lvWachtwoord;
    m.shell.report().hide(lvWachtwoord);
    if (lvWachtwoord.isEmpty()) {
        m_step = Step::Idle;
        m.shell.ShowProblem(QStringLiteral("Het wachtwoord is niet ingesteld."));
        end();
        return;
    }
    m.ports.PCpoort = m.ports.NextFreePort(m.ports.PCpoort);
    m.ports.PHPpoort = m.ports.NextFreePort(m.ports.PHPpoort);
    if (m.ports.PCpoort == 0 || m.ports.PHPpoort == 0) {
        noFreePort();
        return;
    }

    m.main.showSearching();
    m_step = Step::OpeningForward;
    note(QStringLiteral("Doorverbinding openen: lokale poort %1 naar localhost:80 via SSH-server "
                        "%2 (poort %3) als rdpuser")
             .arg(QString::number(m.ports.PHPpoort), m.current.CurrentServer,
                  QString::number(m.current.CurrentPort)));
    m_opener->openWeb();
}

void ConnectFlow::noFreePort()
{
    m_step = Step::Idle;
    m.shell.ShowProblem(NoFreePortMessage());
    end();
}

void ConnectFlow::forwardOpened()
{
    note(ListeningStep(m.tunnels.WebTunnel()));
    // Checked also after ten attempts that did not listen: the check tells why.
    m_step = Step::CheckingForward;
    m.check.CheckWebTunnel([this](const QString& verdict) { verdictReached(verdict); });
}

void ConnectFlow::verdictReached(const QString& verdict)
{
    note(QStringLiteral("Controle van de doorverbinding: ") +
         (verdict.isEmpty() ? QStringLiteral("in orde") : FirstLine(verdict)));
    if (!verdict.isEmpty() && m.check.webFailure() == SshFailure::KeyNotTrusted) {
        // The user said no to the key: no network advice.
        m.shell.ShowNotice(KeyNotTrustedText());
        end();
        return;
    }
    const VerdictMessage message = MessageForVerdict(verdict);
    switch (message.kind) {
    case VerdictMessage::Kind::None:
        break;
    case VerdictMessage::Kind::Notice:
        // The connect goes on after a notice, so the window stays busy.
        m.shell.boxes().show(message.text, QStringLiteral("Werkplekpoort"), BoxIcon::Information);
        break;
    case VerdictMessage::Kind::Problem:
        m.shell.ShowProblem(message.text);
        break;
    }
    if (!message.goOn) {
        end();
        return;
    }
    ShowPCList();
}

void ConnectFlow::ShowPCList()
{
    const bool active = m.ports.phpPortActive;
    m.shell.DebugMessage(QStringLiteral(": phpPort #") + QString::number(m.ports.PHPpoort) +
                             QStringLiteral(": Active= ") +
                             (active ? QStringLiteral("True") : QStringLiteral("False")),
                         true);
    m.main.startSearchProgress();

    // Without debug mode a failing step is passed over; with it the first failure is shown.
    m_strict = !active || m.shell.debugmode;
    m_step = Step::FetchingList;
    if (!active) {
        listArrived(QStringLiteral("#"), WebError());
        return;
    }
    m.channel.QueryServer(
        ServerScriptUrl(m.ports.PHPpoort, m.altPath, QStringLiteral("wppclist.php")), this,
        [this](const QString& answer, const WebError& error) { listArrived(answer, error); });
}

void ConnectFlow::listArrived(QString answer, const WebError& error)
{
    if (m_strict && error.number != WebError::None) {
        m.shell.ShowProblem(QStringLiteral("De lijst met werkstations kon niet worden "
                                           "opgehaald.\r\n\r\n") +
                            error.description);
        end();
        return;
    }
    m.shell.DebugMessage(QStringLiteral("\r\nOntvangen gegevens:") + answer, true);

    if (answer.isEmpty()) {
        const QString noData = QStringLiteral(
            "Er zijn geen gegevens ontvangen van de server binnen de gestelde tijd.");
        m.shell.DebugMessage(noData, false);
        m.shell.ShowProblem(noData + QStringLiteral("\r\n\r\nMeld dit aan uw ict-er."));
        end();
        return;
    }
    m_parsed = ParsePCList(answer, m.pcs);
    ShowWakeBanner();
}

void ConnectFlow::ShowWakeBanner()
{
    m_step = Step::BannerBefore;
    m_pause.start(BannerPauseMs);
}

void ConnectFlow::pauseOver()
{
    switch (m_step) {
    case Step::BannerBefore:
        m.main.showWakeBanner(m.pcs.WakeablePresent);
        m.list.imgGreen->setVisible(m.pcs.WakeablePresent);
        m_step = Step::BannerAfter;
        m_pause.start(BannerPauseMs);
        return;
    case Step::BannerAfter:
        listChecked();
        return;
    default:
        return;
    }
}

void ConnectFlow::listChecked()
{
    if (!m_parsed && m_strict) {
        m.shell.ShowProblem(QStringLiteral("De lijst met werkstations van de server bevat een "
                                           "onjuiste regel.\r\n\r\nMeld dit aan uw ict-er."));
        end();
        return;
    }
    const qint16 n = m_parsed.value_or(0);
    note(m_parsed ? QStringLiteral("Werkstationlijst: %1 regels").arg(n)
                  : QStringLiteral("Werkstationlijst: onjuiste regel"));
    if (n == 0) {
        m.shell.ShowProblem(QStringLiteral(
            "Er zijn geen beschikbare werkstations aangetroffen.\r\n\r\nEr staan op school geen "
            "werkstations klaar in de 'WEL overnemen'-stand."));
        end();
        return;
    }
    if (n == -1) {
        const QString noType = QStringLiteral(
            "De ontvangen gegevens bevatten geen informatie over het type werkplekpoort.");
        m.shell.DebugMessage(noType, false);
        m.shell.ShowProblem(noType + QStringLiteral("\r\n\r\nMeld dit aan uw ict-er."));
        end();
        return;
    }
    showList(n);
    end();
}

void ConnectFlow::showList(qint16 n)
{
    WriteIniValue(m.paths.SettingsFile, QStringLiteral("General"), QStringLiteral("LastServer"),
                  m.main.locationText());
    if (m_password)
        m_password->hide();
    m.list.move(m.main.window().pos());
    m.shell.DebugMessage(QStringLiteral("Aantal PC's: ") + QString::number(n), true);

    QStringList lines;
    QString remembered =
        ReadIniValue(m.current.TiniPath, QStringLiteral("User"), QStringLiteral("LastPC"));
    // Every filled record is listed, also those that lie beyond position n because
    // short lines came before them.
    for (PCRecord& record : m.pcs.PCList) {
        if (record.Name.isEmpty())
            continue;
        const QString line = PCDisplayLine(record);
        if (remembered == record.Name)
            remembered = line;
        lines.append(line);
    }
    QComboBox& select = *m.list.cboPCSelect;
    select.clear();
    select.addItems(SortedEntries(lines));
    if (select.count() > 0) {
        const int index = remembered.isEmpty() ? 0 : select.findText(remembered);
        select.setCurrentIndex(index < 0 ? 0 : index);
    }

    m.list.raise();
    m.list.show();
    m.list.activateWindow();
    m.main.window().hide();
}

void ConnectFlow::note(const QString& step) const
{
    m.shell.report().add(step);
}

void ConnectFlow::end()
{
    note(QStringLiteral("Einde"));
    m.shell.report().close();
    m_step = Step::Idle;
    m.main.stopSearchProgress();
    m.main.setIdle();
    emit finished();
}

void ConnectFlow::cancel()
{
    if (!isRunning())
        return;
    note(QStringLiteral("Afgebroken"));
    m.shell.report().close();
    m_step = Step::Idle;
    m_pause.stop();
    m_opener->cancel();
    m.check.cancel();
    m.channel.abort();
}
