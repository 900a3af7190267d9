#include "connectflow.h"

#include "app/frmconnectpclist.h"
#include "app/shell.h"
#include "platform/messageboxes.h"
#include "school/pclist.h"
#include "school/schoolchannel.h"
#include "settings/ini.h"
#include "settings/profiles.h"
#include "settings/settingspaths.h"
#include "settings/sorteren.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/frmpassword.h"
#include "takeover/pcline.h"
#include "tunnel/frmsockets.h"
#include "tunnel/tunnelcheck.h"
#include "tunnel/tunnels.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>

namespace
{

QString sshPortOrDefault(const QString& port)
{
    bool ok = false;
    const int number = port.trimmed().toInt(&ok);
    return ok && number > 0 && number <= 65535 ? port.trimmed() : ConnectFlow::DefaultSshPort();
}

bool isListed(const QComboBox& list, const QString& text)
{
    for (int i = 0; i < list.count(); ++i) {
        if (list.itemText(i).toUpper() == text.toUpper())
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
            [this] { m.main.setIdle(); }, &m.main);
    }
    return *m_password;
}

void ConnectFlow::Verbinden()
{
    m.channel.Inet1.RequestTimeout = 30;
    m.main.setBusy();
    m.main.TiniPath.clear();
    ConnectValues& current = m.current;
    current = {};

    const QString text = m.main.cboProfiles->currentText();
    if (text.isEmpty()) {
        m.shell.boxes().show(QStringLiteral("U dient een profiel te kiezen of een serveradres op "
                                            "te geven voor u op Verbinden klikt."),
                             QStringLiteral("Werkplekpoort"), BoxIcon::Warning);
        m.main.setIdle();
        return;
    }
    std::optional<Location> location;
    if (isListed(*m.main.cboProfiles, text)) {
        m.main.TiniPath = LocationFilePath(m.paths.ProfilesFolder, text);
        location = ReadLocation(m.paths.ProfilesFolder, m.passwords, text);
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
    m.sockets.PCpoort = m.sockets.NextFreePort(m.sockets.PCpoort);
    m.sockets.PHPpoort = m.sockets.NextFreePort(m.sockets.PHPpoort);
    if (m.sockets.PCpoort.isEmpty() || m.sockets.PHPpoort.isEmpty()) {
        m.shell.ShowProblem(NoFreePortMessage());
        return;
    }

    m.main.fraBezig->show();
    m.main.repaint();
    QCoreApplication::processEvents();

    openWebTunnel();
    if (m.check.CheckTunnel(QStringLiteral("php")).isEmpty())
        ShowPCList();
}

void ConnectFlow::openWebTunnel()
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        m.tunnels.OpenWebTunnel(m.sockets.PHPpoort);
        m.shell.Pause(100);
        m.sockets.Timer1_Timer();
        if (m.sockets.phpPortActive)
            return;
        m.tunnels.StopTunnel(m.tunnels.WebTunnel());
        m.shell.Pause(100);
    }
}

void ConnectFlow::ShowPCList()
{
    const bool active = m.sockets.phpPortActive;
    m.shell.DebugMessage(QStringLiteral(": phpPort #") + m.sockets.PHPpoort +
                             QStringLiteral(": Active= ") +
                             (active ? QStringLiteral("True") : QStringLiteral("False")),
                         true);
    m.main.SearchProgressBar->setValue(1);
    m.main.SearchProgressTimer.start();
    const auto stopProgress = qScopeGuard([this] {
        m.main.SearchProgressTimer.stop();
        m.main.SearchProgressBar->setValue(0);
    });

    // Without debug mode a failing step is passed over; with it the first failure is shown.
    const bool strict = !active || m.shell.debugmode;
    QString answer = QStringLiteral("#");
    if (active) {
        WebError error;
        answer = TrimBlanks(m.channel.Inet1.OpenURL(
            ServerScriptUrl(m.sockets.PHPpoort, m.main.altPath, QStringLiteral("wppclist.php")),
            &error));
        m.channel.Inet1.WaitWhileExecuting();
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
        ShowWakeBanner();
        m.shell.ShowProblem(QStringLiteral("De lijst met werkstations van de server bevat een "
                                           "onjuiste regel.\r\n\r\nMeld dit aan uw ict-er."));
        return;
    }
    const qint16 n = parsed.value_or(0);
    ShowWakeBanner();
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

    m.main.fraBezig->hide();
    WriteIniValue(m.paths.SettingsFile, QStringLiteral("General"), QStringLiteral("LastServer"),
                  m.main.cboProfiles->currentText());
    if (m_password)
        m_password->hide();
    m.list.move(m.main.pos());
    m.shell.DebugMessage(QStringLiteral("Aantal PC's: ") + QString::number(n), true);

    QComboBox& select = *m.list.cboPCSelect;
    select.clear();
    QString remembered =
        ReadIniValue(m.main.TiniPath, QStringLiteral("User"), QStringLiteral("LastPC"));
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

    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    m.list.raise();
    m.main.setIdle();
    m.list.show();
    m.list.activateWindow();
    QCoreApplication::processEvents();
    m.main.hide();
    QCoreApplication::processEvents();
}

void ConnectFlow::ShowWakeBanner()
{
    m.shell.Pause(100);
    m.main.imgGreen->setVisible(m.pcs.WakeablePresent);
    m.list.imgGreen->setVisible(m.pcs.WakeablePresent);
    m.shell.Pause(100);
}
