#pragma once

#include "net/rdpprobe.h"
#include "platform/clock.h"
#include "platform/watchedprocess.h"

#include <QObject>
#include <QString>
#include <QStringList>

/// What is known of one start of the remote desktop client; no secret is ever in it.
struct ClientRecord {
    QString program;
    /// The client's own version line, "" when it told none.
    QString version;
    int majorVersion = 0;
    QStringList arguments;
    /// -1 while it runs, or when it could not start.
    int exitCode = -1;
    bool crashed = false;
    /// The last lines of its standard error.
    QStringList errorLines;
};

/// One remote desktop client from its start to its end. When it fails within its first
/// seconds, failed() names the cause for the user; a client that ends the usual way, or
/// after it has run a while, ends without a word.
class ClientWatch : public QObject
{
    Q_OBJECT
public:
    /// How long after the start a failing end is told to the user.
    static constexpr int StartWindowMs = 10000;
    /// How long a client that is asked to end may take before it is ended for sure.
    static constexpr int StopLimitMs = 3000;

    /// workstation names the client's target; port is the desktop forward it connects to;
    /// nla: it logs in with the user's login.
    ClientWatch(Clock& clock, ClientRecord record, QString workstation, quint16 port, bool nla,
                QObject* parent = nullptr);

    /// Starts the client; input goes to its standard input. started() or failed() and
    /// ended() follow.
    void start(const QByteArray& input);
    bool isRunning() const { return m_step == Step::Starting || m_step == Step::Running; }
    /// Ends a running client: asked first, ended for sure after StopLimitMs. Nothing is
    /// told; ended() follows.
    void stop();
    const ClientRecord& record() const { return m_record; }
    const QString& workstation() const { return m_workstation; }

signals:
    void started();
    /// The client could not start, or failed at its start: why, for the user.
    void failed(const QString& message);
    /// The record is complete.
    void ended();

private:
    enum class Step { Idle, Starting, Running, Rechecking, Ended };

    void processEnded(int exitCode, bool crashed);
    void rechecked(const RdpServerInfo& info);
    void finish(const QString& message);

    Clock& m_clock;
    ClientRecord m_record;
    QString m_workstation;
    quint16 m_port;
    bool m_nla;
    WatchedProcess m_process;
    RdpProbe m_recheck;
    ClockTimer m_stopLimit;
    Step m_step = Step::Idle;
    bool m_stopped = false;
    qint32 m_startedAt = 0;
};
