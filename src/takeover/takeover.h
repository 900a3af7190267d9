#pragma once

#include <QString>

class PortState;
class RemoteDesktopLauncher;
class Shell;
class TunnelCheck;
class Tunnels;
class dlgWakeUp;
class frmConnectRDP;
struct ConnectValues;
struct PcsContext;
struct SettingsPaths;

/// "Overnemen": the chosen workstation is woken when it must be, waited for, and taken
/// over through the desktop forward with the remote desktop client.
class TakeOver
{
public:
    struct Parts {
        Shell& shell;
        frmConnectRDP& list;
        PortState& ports;
        Tunnels& tunnels;
        TunnelCheck& check;
        PcsContext& pcs;
        const SettingsPaths& paths;
        const ConnectValues& current;
        dlgWakeUp& wakeUp;
        RemoteDesktopLauncher& launcher;
    };
    explicit TakeOver(Parts parts) : m(parts) {}

    /// The "Overnemen" button (also Enter) of the list window.
    void cmdVerbinden_Click();
    /// Opens the desktop forward to the woken workstation and starts the client.
    void ConnectDesktop();

private:
    Parts m;
};
