#pragma once

#include <QObject>
#include <QString>
#include <memory>

class DesktopForwardCheck;
class ForwardOpening;
class PCListRefresh;
class PortState;
class RemoteDesktopLaunching;
class Shell;
class Tunnels;
class WorkstationWait;
class frmConnectRDP;
struct ConnectValues;
struct PCRecord;
struct PcsContext;
struct SettingsPaths;
struct WakeUpOutcome;

/// "Overnemen": the chosen workstation is woken when it must be, waited for, and taken
/// over through the desktop forward with the remote desktop client. The list window is
/// busy from the press until the road ends. One remote desktop is open at a time: one that
/// is still open is closed first, when the user agrees. Every end fetches the list again.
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
        PCListRefresh& refresh;
    };
    explicit TakeOver(Parts parts);

    /// Takes over the workstation chosen in the list.
    void start();
    /// Ends the running take-over at once; finished() does not follow.
    void cancel();
    bool isRunning() const { return m_step != Step::Idle; }

    enum class Step { Idle, AskingToClose, ClosingDesktop, WakingUp, OpeningForward, Launching };
    Q_ENUM(Step)
    Step step() const { return m_step; }

signals:
    void stepChanged(TakeOver::Step step);
    /// The take-over has ended: the client started, the user told why not, or the user kept
    /// the open desktop.
    void finished();

private:
    void setStep(Step step);
    const PCRecord* findRecord(const QString& name) const;
    void beginReport(const QString& chosen);
    void closeAnswered(bool yes);
    void desktopClosed();
    /// The take-over of the chosen workstation, once no other desktop stands in its way.
    void takeOverChosen(const QString& chosen);
    /// Ends a take-over that stopped before the wait.
    void endEarly();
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
    QString m_chosen;
    /// Lives as long as the question to close the open desktop: a late answer dies with it.
    std::unique_ptr<QObject> m_question;
};
