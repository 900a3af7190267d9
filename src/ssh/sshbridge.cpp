/*
 * Shared state between an SshTunnel on the UI thread and the worker that carries its forward. The
 * mutex guards the plain fields. The worker reaches the tunnel only through post, which queues a
 * job on the owner's thread. The UI thread reaches the worker through the flags and wake. A
 * host-key question runs ask, then answerQuestion on the UI side, then wake, then takeAnswer on
 * the worker.
 */
#include "sshbridge.h"

#include <QDateTime>

void ForwardState::wake() const
{
    wakeUp.signal();
}

bool ForwardState::stopListening()
{
    {
        std::lock_guard lock(mutex);
        if (!listening)
            return false;
        listening = false;
        // The listener is stopped under the mutex while listenFd is still open. The worker's
        // closeListener frees it later.
        Sockets::stopListener(listenFd);
        stopAccepting = true;
    }
    // The worker is woken after the lock is released, so it can take the mutex at once.
    wake();
    return true;
}

void ForwardState::closeListener()
{
    std::lock_guard lock(mutex);
    listening = false;
    if (listenFd != NoSocket) {
        Sockets::close(listenFd);
        listenFd = NoSocket;
    }
}

void ForwardState::setError(const QString& text, SshFailure cause, const QString& sshText)
{
    {
        std::lock_guard lock(mutex);
        lastError = text;
        lastErrorTime = errorTime();
        failure = cause;
        sshError = sshText;
    }
    // The step is posted outside the lock, because post takes the same non-recursive mutex.
    note(QStringLiteral("Fout: ") + text);
}

void ForwardState::note(const QString& step)
{
    post([step](SshTunnel& tunnel) { emit tunnel.sessionStep(step); });
}

void ForwardState::post(std::function<void(SshTunnel&)> job)
{
    std::lock_guard lock(mutex);
    // Once the tunnel has let the forward go, every job is dropped.
    if (!owner)
        return;
    // Qt drops the call when the tunnel is destroyed before it runs.
    SshTunnel* tunnel = owner;
    QMetaObject::invokeMethod(
        tunnel, [tunnel, job = std::move(job)] { job(*tunnel); }, Qt::QueuedConnection);
}

void ForwardState::ask(const QString& question)
{
    {
        std::lock_guard lock(mutex);
        // Clearing an earlier answer first keeps a stale one from answering this question.
        answer = Answer::None;
        asking = true;
    }
    // shared_from_this keeps the state alive until the job has run. It requires the state to be
    // owned by a shared_ptr.
    post([self = shared_from_this(), question](SshTunnel& tunnel) {
        tunnel.reportUnknownHostKey(*self, question);
    });
}

void ForwardState::warn(const QString& warning)
{
    post([warning](SshTunnel& tunnel) { emit tunnel.hostKeyChanged(warning); });
}

void ForwardState::refuse(const QString& text)
{
    post([text](SshTunnel& tunnel) { emit tunnel.connectionRefused(text); });
}

void ForwardState::answerQuestion(bool trust)
{
    {
        std::lock_guard lock(mutex);
        if (!asking)
            return;
        asking = false;
        answer = trust ? Answer::Yes : Answer::No;
    }
    wake();
}

ForwardState::Answer ForwardState::takeAnswer()
{
    std::lock_guard lock(mutex);
    // Each answer is returned once; the next call gives None until another answer comes.
    return std::exchange(answer, Answer::None);
}

QString errorTime()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate);
}
