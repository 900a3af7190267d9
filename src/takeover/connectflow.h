#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class PasswordStore;
class SchoolChannel;
class Shell;
class Tunnels;
class TunnelCheck;
class ConnectView;
class frmConnectRDP;
class frmPassword;
class PortState;
struct ConnectValues;
struct Location;
struct PcsContext;
struct SettingsPaths;

/// "Verbinden": from the location field to the workstation list. Opens the web forward,
/// checks it, fetches the list and swaps the main window for the list window.
class ConnectFlow
{
public:
    struct Parts {
        Shell& shell;
        PasswordStore& passwords;
        const SettingsPaths& paths;
        ConnectView& main;
        frmConnectRDP& list;
        PortState& ports;
        Tunnels& tunnels;
        ConnectValues& current;
        TunnelCheck& check;
        SchoolChannel& channel;
        PcsContext& pcs;
        const QString& altPath;
    };
    explicit ConnectFlow(Parts parts);
    ~ConnectFlow();

    /// The "Verbinden" button.
    void Verbinden();
    /// The second half of the connect, with the password to use.
    void VerbindenDeel2(const QString& lvWachtwoord);
    /// Fetches the workstation list and shows it in the list window.
    void ShowPCList();
    /// The green banner on both windows while a workstation can be woken. False when the
    /// program is ending.
    bool ShowWakeBanner();

    /// The password prompt, created on first use.
    frmPassword& passwordPrompt();

    /// SSH port used when a location or the settings give none that is a number.
    static QString DefaultSshPort() { return QStringLiteral("22"); }

private:
    /// Goes on once the location text is known to be a saved location (with what it holds)
    /// or a server address.
    void connectTo(const QString& text, const std::optional<Location>& location);
    /// Up to ten attempts until the socket table shows the web forward listening. False when
    /// the program is ending.
    bool openWebTunnel();
    /// Tells the user what the verdict of a check means; true when the flow goes on.
    bool tellVerdict(const QString& verdict);

    Parts m;
    std::unique_ptr<frmPassword> m_password;
    QObject m_context; // keyring answers end with the flow
};
