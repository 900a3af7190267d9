#pragma once

#include <QObject>
#include <QString>

class DesktopForwardCheck;
class ForwardOpening;
class PortState;
class RemoteDesktopLaunching;
class Shell;
class Tunnels;
class WorkstationWait;
class frmConnectRDP;
struct ConnectValues;
struct PcsContext;
struct SettingsPaths;
struct WakeUpOutcome;

/// "Overnemen": the chosen workstation is woken when it must be, waited for, and taken
/// over through the desktop forward with the remote desktop client. The list window is
/// busy from the press until the road ends.
class TakeOver : public QObject
{
    Q_OBJECT
public:
    struct Parts {
        Shell& shell;
        frmConnectRDP& list;
        PortState& ports;
        Tunnels& tunnels;
        /// Opens the desktop forward.
        ForwardOpening& opener;
        DesktopForwardCheck& check;
        PcsContext& pcs;
        const SettingsPaths& paths;
        const ConnectValues& current;
        WorkstationWait& wakeUp;
        RemoteDesktopLaunching& launcher;
    };
    explicit TakeOver(Parts parts);

    /// Takes over the workstation chosen in the list.
    void start();
    /// Ends the running take-over at once; finished() does not follow.
    void cancel();
    bool isRunning() const { return m_step != Step::Idle; }

    enum class Step { Idle, WakingUp, OpeningForward, Launching };
    Q_ENUM(Step)
    Step step() const { return m_step; }

signals:
    void stepChanged(TakeOver::Step step);
    /// The take-over has ended: the client started, or the user told why not.
    void finished();

private:
    void setStep(Step step);
    void wakeUpEnded(const WakeUpOutcome& outcome);
    /// Opens the desktop forward to the woken workstation and starts the client.
    void ConnectDesktop();
    void forwardOpened();
    /// The cause line of a desktop forward that does not listen.
    QString forwardFailure() const;
    /// A line in the report of this road.
    void note(const QString& step) const;
    void end();

    Parts m;
    Step m_step = Step::Idle;
    QString m_name;
    QString m_clientIP;
};
