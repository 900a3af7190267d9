#pragma once

// The bridge between SshTunnel on the UI thread and the worker thread that carries its
// forward; internal to the forward.

#include "sshsocket.h"
#include "sshtunnel.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

/// What the UI thread and the worker share. The worker owns everything SSH; the UI thread
/// only flips the flags, answers the host-key question and reads the last error.
struct ForwardState : std::enable_shared_from_this<ForwardState> {
    SshTunnel::Settings settings;
    QString knownHostsPath;
    /// Wakes the worker from its poll().
    WakeUp wakeUp;
    bool loginBlocked = false;

    std::atomic<bool> listening{false};
    std::atomic<bool> stopAccepting{false};
    std::atomic<bool> stopRequested{false};

    std::mutex mutex;
    std::condition_variable finishedCondition;
    bool finished = false;
    /// Open while listening is true; only the worker closes it, and only under the mutex, so
    /// the UI thread never shuts down a descriptor that has gone (and may be in use again).
    Socket listenFd = NoSocket;
    QString lastError;
    QString lastErrorTime;
    SshFailure failure = SshFailure::None;
    QString sshError;
    /// The password went to the server and no login worked with it.
    bool passwordSpent = false;
    /// The tunnel that reports for this forward; null once it has let the forward go.
    SshTunnel* owner = nullptr;
    enum class Answer { None, Yes, No } answer = Answer::None;
    /// A host-key question is out and has had no answer yet.
    bool asking = false;

    /// Wakes the worker from its poll().
    void wake() const;
    /// UI thread: takes the port out of the listening state at once and has the worker close
    /// the listener. False when it was not listening.
    bool stopListening();
    /// Worker: closes the listener.
    void closeListener();
    /// Keeps text as the last error, with its cause and libssh's own text (if any), and
    /// reports it as a step. No text given here holds the password.
    void setError(const QString& text, SshFailure cause = SshFailure::Other,
                  const QString& sshText = {});
    /// Worker: has the tunnel report a step of the session.
    void note(const QString& step);
    /// Worker: has the tunnel ask the first-contact question; the answer wakes the worker.
    void ask(const QString& question);
    /// Worker: has the tunnel report a changed host key.
    void warn(const QString& warning);
    /// Worker: has the tunnel report a connection it closed unserved.
    void refuse(const QString& text);
    /// UI thread: the answer to the question that is out; ignored when none is.
    void answerQuestion(bool trust);
    /// Worker: the answer given since the last call, if any.
    Answer takeAnswer();

private:
    /// Runs job on the UI thread with the tunnel, unless the tunnel is gone by then.
    void post(std::function<void(SshTunnel&)> job);
};

/// The time stamp kept with an error.
QString errorTime();
