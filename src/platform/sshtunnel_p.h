#pragma once

// Shared by SshTunnel and the worker thread that carries its forward.

#include "sshtunnel.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class MessageBoxes;
class QObject;

/// What the UI thread and the worker share. The worker owns everything SSH; the UI thread
/// only flips the flags, answers the host-key question and reads the last error.
struct ForwardState : std::enable_shared_from_this<ForwardState> {
    SshTunnel::Settings settings;
    QString knownHostsPath;
    MessageBoxes* boxes = nullptr;
    int wakeFd = -1;
    bool loginBlocked = false;

    std::atomic<bool> listening{false};
    std::atomic<bool> stopAccepting{false};
    std::atomic<bool> stopRequested{false};

    std::mutex mutex;
    std::condition_variable finishedCondition;
    bool finished = false;
    /// Open while listening is true; only the worker closes it, and only under the mutex, so
    /// the UI thread never shuts down a descriptor that has gone (and may be in use again).
    int listenFd = -1;
    QString lastError;
    QString lastErrorTime;
    /// The password went to the server and no login worked with it.
    bool passwordSpent = false;
    QObject* owner = nullptr;
    enum class Answer { None, Yes, No } answer = Answer::None;

    ~ForwardState();

    /// Wakes the worker from its poll().
    void wake() const;
    /// UI thread: takes the port out of the listening state at once and has the worker close
    /// the listener. False when it was not listening.
    bool stopListening();
    /// Worker: closes the listener.
    void closeListener();
    /// Keeps text as the last error, without the password.
    void setError(QString text);
    /// Runs job on the UI thread, unless the tunnel object is gone.
    void post(std::function<void()> job);
    /// Asks the user on the UI thread; the answer wakes the worker.
    void ask(const QString& question);
    void warn(const QString& warning);
    Answer takeAnswer();
};

/// The time stamp kept with an error.
QString errorTime();

/// The worker's loop: carries the forward until it is stopped, then marks the state finished.
void runForward(std::shared_ptr<ForwardState> state);
