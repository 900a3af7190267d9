/*
 * Connects the main window and the list window to a ConnectRoad. The road's signals drive the busy
 * frame, the progress bar, the wake banner and the notices, and its finished signal arrives in
 * ended(). Verbinden() marks the window busy, begins the report and starts the road. ended() hides
 * any password prompt, shows the list or tells the outcome, returns the window to idle and emits
 * finished(). The password prompt is made on first use and hands its answer back to the road
 * through VerbindenDeel2().
 */
#include "connectflow.h"

#include "school/pclist.h"
#include "settings/ini.h"
#include "settings/profiles.h"
#include "settings/settingspaths.h"
#include "shell/messageboxes.h"
#include "shell/shell.h"
#include "takeover/connectview.h"
#include "takeover/frmconnectrdp.h"
#include "takeover/frmpassword.h"
#include "takeover/pcline.h"
#include "tunnel/portstate.h"
#include "tunnel/tunnels.h"

#include <QComboBox>
#include <QLabel>

ConnectFlow::ConnectFlow(ConnectRoad::Parts parts, ConnectView& main, frmConnectRDP& list)
    : m_road(parts), m_main(main), m_list(list), m_shell(parts.shell), m_paths(parts.paths),
      m_current(parts.current), m_pcs(parts.pcs)
{
    // The road stays in AskingPassword until the prompt's callback calls VerbindenDeel2().
    connect(&m_road, &ConnectRoad::passwordNeeded, this, [this] { passwordPrompt().open(); });
    connect(&m_road, &ConnectRoad::searching, this, [this] { m_main.showSearching(); });
    connect(&m_road, &ConnectRoad::fetchingList, this, [this] { m_main.startSearchProgress(); });
    // The list window's green image is set here as well, so both windows show the same wake state.
    connect(&m_road, &ConnectRoad::wakeBanner, this, [this](bool green) {
        m_main.showWakeBanner(green);
        m_list.imgGreen->setVisible(green);
    });
    // The connect goes on after a notice.
    connect(&m_road, &ConnectRoad::notice, this, [this](const QString& text) {
        m_shell.boxes().tell(text, QStringLiteral("Werkplekpoort"), BoxIcon::Information);
    });
    connect(&m_road, &ConnectRoad::finished, this, &ConnectFlow::ended);
}

ConnectFlow::~ConnectFlow() = default;

frmPassword& ConnectFlow::passwordPrompt()
{
    if (!m_password) {
        // The callback captures this, and the prompt is owned by m_password, so it cannot outlive
        // the flow.
        m_password = std::make_unique<frmPassword>(
            [this](const QString& password) { m_road.VerbindenDeel2(password); }, &m_main.window());
    }
    return *m_password;
}

void ConnectFlow::Verbinden()
{
    // A second press while the road runs is ignored here, before setBusy() and report().begin()
    // could run a second time.
    if (isRunning())
        return;
    m_main.setBusy();
    const QString text = m_main.locationText();
    m_shell.report().begin(QStringLiteral("Verbinden met \"%1\"").arg(text));
    m_road.start(text, false);
}

void ConnectFlow::ended(const ConnectOutcome& outcome)
{
    // The prompt is hidden for every outcome, so it does not stay open after the road has ended.
    if (m_password)
        m_password->hide();
    switch (outcome.verdict) {
    case ConnectOutcome::Verdict::Listed:
        showList();
        break;
    // A refused key is told as a notice, not as a problem.
    case ConnectOutcome::Verdict::KeyNotTrusted:
        m_shell.ShowNotice(outcome.text);
        break;
    default:
        m_shell.ShowProblem(outcome.text);
        break;
    }
    m_main.stopSearchProgress();
    m_main.setIdle();
    emit finished();
}

void ConnectFlow::showList()
{
    // LastServer is written only on the Listed outcome, so a text that failed to connect is not
    // remembered.
    WriteIniValue(m_paths.SettingsFile, QStringLiteral("General"), QStringLiteral("LastServer"),
                  m_main.locationText());
    m_list.move(m_main.window().pos());

    FillPCSelect(
        *m_list.cboPCSelect, m_pcs.PCList,
        ReadIniValue(m_current.TiniPath, QStringLiteral("User"), QStringLiteral("LastPC")));

    m_list.raise();
    m_list.show();
    m_list.activateWindow();
    m_main.window().hide();
}

void ConnectFlow::cancel()
{
    m_road.cancel();
}
