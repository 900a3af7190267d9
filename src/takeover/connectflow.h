#pragma once

#include "takeover/connectroad.h"

#include <QObject>
#include <memory>

class ConnectView;
class frmConnectRDP;
class frmPassword;

/// "Verbinden" in the main window: runs the connect road and shows it. The window is busy
/// from the press until the road ends; then it shows the list window, or tells why not.
class ConnectFlow : public QObject
{
    Q_OBJECT
public:
    ConnectFlow(ConnectRoad::Parts parts, ConnectView& main, frmConnectRDP& list);
    ~ConnectFlow() override;

    /// The "Verbinden" button.
    void Verbinden();
    /// Ends the running connect at once; finished() does not follow.
    void cancel();
    bool isRunning() const { return m_road.isRunning(); }

signals:
    /// The connect has ended, with the list shown or with its message told.
    void finished();

private:
    /// The password prompt, made on first use.
    frmPassword& passwordPrompt();
    void ended(const ConnectOutcome& outcome);
    void showList();

    ConnectRoad m_road;
    ConnectView& m_main;
    frmConnectRDP& m_list;
    Shell& m_shell;
    const SettingsPaths& m_paths;
    ConnectValues& m_current;
    PcsContext& m_pcs;
    std::unique_ptr<frmPassword> m_password;
};
