#pragma once

#include "app/frmconnectpclist.h"
#include "school/pclist.h"
#include "settings/settingspaths.h"
#include "shell/shell.h"
#include "tunnel/tunnels.h"

#include <QObject>
#include <functional>
#include <memory>

class ConnectFlow;
class Desktop;
class ForwardOpener;
class HelpWindowOwner;
class InstanceLock;
class PasswordStore;
class SchoolChannel;
class TcpTable;
class TunnelCheck;
class frmConnectRDP;
class frmOptions;
class PCListRefresh;
class PortState;
class RemoteDesktopLauncher;
class TakeOver;
class dlgVersionCheck;
class dlgWakeUp;
class frmAdvanced;
class frmSockets;

/// One run of the program: its services, its program-wide values and its windows.
class Werkplekpoort : public QObject
{
    Q_OBJECT
public:
    struct Services {
        MessageBoxes& boxes;
        Clock& clock;
        PasswordStore& passwords;
        TcpTable& tcpTable;
    };

    /// dataFolder holds settings.ini, MyPlaces and the program's other files; a
    /// dataFolderNotice (why a portable folder was passed over) is shown at the startup.
    Werkplekpoort(Services services, const QString& dataFolder,
                  const QString& dataFolderNotice = {});
    ~Werkplekpoort() override;

    /// The startup sequence up to the update check, which it starts. False when the program
    /// must end without showing a window: it ends once its box has been read. Otherwise the check's
    /// result goes on: the rest of the startup (then started()), or endProgram when an update has
    /// been started. Without a vendor address the whole startup has run when Init returns.
    bool Init(const QString& commandLine);
    /// Stops both forwards, then ends the program.
    void Shutdown();

    /// How the program ends; tests replace it.
    std::function<void()> endProgram;

    /// "" or "test/": which set of the school's scripts is used (-a).
    QString altPath;
    /// The vendor's key that update files must be signed with (the build's); tests set their own.
    QByteArray updateSigningKey;

    Shell shell;
    std::unique_ptr<dlgVersionCheck> versionCheck;
    std::unique_ptr<HelpWindowOwner> help;
    SettingsPaths paths;
    ConnectValues current;
    PcsContext pcs;
    frmConnectPCList main;
    std::unique_ptr<PortState> ports;
    /// The socket window, made when it is first shown.
    std::unique_ptr<frmSockets> sockets;
    std::unique_ptr<SchoolChannel> channel;
    std::unique_ptr<Tunnels> tunnels;
    std::unique_ptr<TunnelCheck> check;
    /// Opens the web forward for the connect.
    std::unique_ptr<ForwardOpener> webOpener;
    /// Opens the desktop forward for the take-over.
    std::unique_ptr<ForwardOpener> desktopOpener;
    std::unique_ptr<frmConnectRDP> list;
    std::unique_ptr<ConnectFlow> flow;
    std::unique_ptr<dlgWakeUp> wakeUp;
    std::unique_ptr<RemoteDesktopLauncher> launcher;
    std::unique_ptr<PCListRefresh> listRefresh;
    std::unique_ptr<TakeOver> takeOver;

signals:
    /// The startup has ended: the main window is shown and its buttons lead somewhere.
    void started();

private:
    /// The startup after the update check: the locations, then the main window. The roads
    /// follow its first frame.
    void continueStartup();
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// Ports, forwards, the school channel, the list window and the roads; then started().
    void buildRoads();
    void cmdOptions_Click();
    /// Fills the main window's location list and sets its text.
    void showLocations(const QStringList& names, const QString& text);
    void cmdGeavanceerd_Click();
    void showSockets();
    /// "Sluiten", Esc or a close box: close runs when the program may end. With a remote
    /// desktop still open the user is asked first.
    void afterMayClose(const std::function<void()>& close);
    /// Stops the connect or take-over that runs.
    void cancelRoads();
    /// Ends the program: no road goes on.
    void end();

    Services m_services;
    QString m_dataFolder;
    QString m_dataFolderNotice;
    std::unique_ptr<InstanceLock> m_instanceLock;
    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmAdvanced> m_advanced;
};
