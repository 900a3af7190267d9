#include "connectflow.h"

#include "platform/messageboxes.h"
#include "school/pclist.h"
#include "school/schoolchannel.h"
#include "settings/ini.h"
#include "settings/profiles.h"
#include "settings/settingspaths.h"
#include "settings/sorteren.h"
#include "shell/shell.h"
#include "takeover/connectview.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/frmpassword.h"
#include "takeover/pcline.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnelcheck.h"
#include "tunnel/tunnels.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QScopeGuard>

namespace
{

QString sshPortOrDefault(const QString& port)
{
    bool ok = false;
    const int number = port.trimmed().toInt(&ok);
    return ok && number > 0 && number <= 65535 ? port.trimmed() : ConnectFlow::DefaultSshPort();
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

ConnectFlow::ConnectFlow(Parts parts) : m(parts) {}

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
    m.channel.Inet1.RequestTimeout = 30;
    m.main.setBusy();
    m.tunnels.AllowNewLogin();
    ConnectValues& current = m.current;
    current = {};

    const QString text = m.main.locationText();
    if (text.isEmpty()) {
        m.shell.boxes().show(QStringLiteral("U dient een profiel te kiezen of een serveradres op "
                                            "te geven voor u op Verbinden klikt."),
                             QStringLiteral("Werkplekpoort"), BoxIcon::Warning);
        m.main.setIdle();
        return;
    }
    std::optional<Location> location;
    if (isListed(m.main.locationNames(), text)) {
        current.TiniPath = LocationFilePath(m.paths.ProfilesFolder, text);
        location = ReadLocation(m.paths.ProfilesFolder, m.passwords, text);
        if (m.shell.ending())
            return;
    }
    // Text that is no saved location is a server address.
    const QString server = location ? location->Server : text;
    const QString password = location ? location->Password : QString();
    const QString port = location ? location->Port
                                  : ReadIniValue(m.paths.SettingsFile, QStringLiteral("General"),
                                                 QStringLiteral("ServerPort"));
    current.CurrentServer = server;
    current.CurrentPort = sshPortOrDefault(port);
    if (!password.isEmpty()) {
        current.CurrentPassword = password;
        VerbindenDeel2(password);
        return;
    }
    passwordPrompt().exec();
}

void ConnectFlow::VerbindenDeel2(const QString& lvWachtwoord)
{
    m.current.CurrentPassword = lvWachtwoord;
    if (lvWachtwoord.isEmpty()) {
        m.shell.ShowProblem(QStringLiteral("Het wachtwoord is niet ingesteld."));
        return;
    }
    m.ports.PCpoort = m.ports.NextFreePort(m.ports.PCpoort);
    m.ports.PHPpoort = m.ports.NextFreePort(m.ports.PHPpoort);
    if (m.ports.PCpoort.isEmpty() || m.ports.PHPpoort.isEmpty()) {
        m.shell.ShowProblem(NoFreePortMessage());
        return;
    }

    m.main.showSearching();
    QCoreApplication::processEvents();
    if (m.shell.ending())
        return;

    if (!openWebTunnel())
        return;
    const QString verdict = m.check.CheckTunnel(QStringLiteral("php"));
    if (m.shell.ending())
        return;
    if (tellVerdict(verdict))
        ShowPCList();
}

bool ConnectFlow::openWebTunnel()
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        m.tunnels.OpenWebTunnel(PortNumber(m.ports.PHPpoort));
        if (!m.shell.Pause(100))
            return false;
        m.ports.CheckListening();
        if (m.ports.phpPortActive)
            return true;
        m.tunnels.StopTunnel(m.tunnels.WebTunnel());
        if (!m.shell.Pause(100))
            return false;
    }
    return true;
}

bool ConnectFlow::tellVerdict(const QString& verdict)
{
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
    return message.goOn && !m.shell.ending();
}

void ConnectFlow::ShowPCList()
{
    const bool active = m.ports.phpPortActive;
    m.shell.DebugMessage(QStringLiteral(": phpPort #") + m.ports.PHPpoort +
                             QStringLiteral(": Active= ") +
                             (active ? QStringLiteral("True") : QStringLiteral("False")),
                         true);
    m.main.startSearchProgress();
    const auto stopProgress = qScopeGuard([this] { m.main.stopSearchProgress(); });

    // Without debug mode a failing step is passed over; with it the first failure is shown.
    const bool strict = !active || m.shell.debugmode;
    QString answer = QStringLiteral("#");
    if (active) {
        WebError error;
        answer = TrimBlanks(m.channel.Inet1.OpenURL(
            ServerScriptUrl(m.ports.PHPpoort, m.altPath, QStringLiteral("wppclist.php")), &error));
        m.channel.Inet1.WaitWhileExecuting();
        if (m.shell.ending())
            return;
        if (strict && error.number != WebError::None) {
            m.shell.ShowProblem(QStringLiteral("De lijst met werkstations kon niet worden "
                                               "opgehaald.\r\n\r\n") +
                                error.description);
            return;
        }
    }
    m.shell.DebugMessage(QStringLiteral("\r\nOntvangen gegevens:") + answer, true);

    if (answer.isEmpty()) {
        const QString noData = QStringLiteral(
            "Er zijn geen gegevens ontvangen van de server binnen de gestelde tijd.");
        m.shell.DebugMessage(noData, false);
        m.shell.ShowProblem(noData + QStringLiteral("\r\n\r\nMeld dit aan uw ict-er."));
        return;
    }

    const std::optional<qint16> parsed = ParsePCList(answer, m.pcs);
    if (!parsed && strict) {
        if (!ShowWakeBanner())
            return;
        m.shell.ShowProblem(QStringLiteral("De lijst met werkstations van de server bevat een "
                                           "onjuiste regel.\r\n\r\nMeld dit aan uw ict-er."));
        return;
    }
    const qint16 n = parsed.value_or(0);
    if (!ShowWakeBanner())
        return;
    if (n == 0) {
        m.shell.ShowProblem(QStringLiteral(
            "Er zijn geen beschikbare werkstations aangetroffen.\r\n\r\nEr staan op school geen "
            "werkstations klaar in de 'WEL overnemen'-stand."));
        return;
    }
    if (n == -1) {
        const QString noType = QStringLiteral(
            "De ontvangen gegevens bevatten geen informatie over het type werkplekpoort.");
        m.shell.DebugMessage(noType, false);
        m.shell.ShowProblem(noType + QStringLiteral("\r\n\r\nMeld dit aan uw ict-er."));
        return;
    }

    WriteIniValue(m.paths.SettingsFile, QStringLiteral("General"), QStringLiteral("LastServer"),
                  m.main.locationText());
    if (m_password)
        m_password->hide();
    m.list.move(m.main.window().pos());
    m.shell.DebugMessage(QStringLiteral("Aantal PC's: ") + QString::number(n), true);

    QComboBox& select = *m.list.cboPCSelect;
    select.clear();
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
        select.addItem(line);
    }
    SortComboBox(&select);
    if (select.count() > 0) {
        const int index = remembered.isEmpty() ? 0 : select.findText(remembered);
        select.setCurrentIndex(index < 0 ? 0 : index);
    }

    m.list.raise();
    m.main.setIdle();
    m.list.show();
    m.list.activateWindow();
    QCoreApplication::processEvents();
    m.main.window().hide();
    QCoreApplication::processEvents();
}

bool ConnectFlow::ShowWakeBanner()
{
    if (!m.shell.Pause(100))
        return false;
    m.main.showWakeBanner(m.pcs.WakeablePresent);
    m.list.imgGreen->setVisible(m.pcs.WakeablePresent);
    return m.shell.Pause(100);
}
