/*
 * Runs a loopback listener whose accepted connections a worker thread forwards over SSH, while
 * this UI-thread object keeps the settings and the last failure. The Set* calls fill m_settings.
 * StartListening binds the socket, copies the settings into a fresh shared ForwardState and starts
 * runForward on it. retire moves that state out, tells the worker to stop, waits a bounded time
 * and copies the error fields and any refused login back into members. The accessors read the live
 * state under its mutex while one exists, else those saved copies.
 */
#include "sshtunnel.h"

#include "platform/privatefiles.h"
#include "sshbridge.h"
#include "sshforward.h"
#include "sshsocket.h"

#include <QSaveFile>
#include <QXmlStreamWriter>
#include <thread>

SshTunnel::SshTunnel(const QString& knownHostsPath, QObject* parent)
    : QObject(parent), m_knownHostsPath(knownHostsPath)
{
}

// A joinable std::thread that is destroyed calls std::terminate, so the current worker and every
// parked one must be joined here, however long they take.
SshTunnel::~SshTunnel()
{
    // No worker outlives its tunnel; a worker ends promptly once told to stop.
    retire(1000);
    for (std::thread& worker : m_stopping)
        worker.join();
}

bool SshTunnel::Settings::sameLogin(const Settings& other) const
{
    // Target host and port are left out, so changing only the target keeps a refused login
    // refused.
    return login == other.login && password == other.password && serverHost == other.serverHost &&
           serverPort == other.serverPort;
}

QString SshTunnel::LastErrorText() const
{
    // The worker writes these fields, so they are read under its mutex; after retire the member
    // copies hold the same values.
    if (m_state) {
        std::lock_guard lock(m_state->mutex);
        return m_state->lastError;
    }
    return m_lastError;
}

SshFailure SshTunnel::LastFailure() const
{
    if (m_state) {
        std::lock_guard lock(m_state->mutex);
        return m_state->failure;
    }
    return m_lastFailure;
}

QString SshTunnel::LastSshErrorText() const
{
    if (m_state) {
        std::lock_guard lock(m_state->mutex);
        return m_state->sshError;
    }
    return m_lastSshError;
}

bool SshTunnel::WriteLastErrorFile(const QString& path) const
{
    QString time = m_lastErrorTime;
    if (m_state) {
        std::lock_guard lock(m_state->mutex);
        time = m_state->lastErrorTime;
    }
    // XML 1.0 has no place for most control characters.
    QString text = LastErrorText();
    // Drops characters below U+0020 except newline and tab: "a\r\nb" becomes "a\nb".
    text.removeIf([](QChar c) { return c < QChar(0x20) && c != u'\n' && c != u'\t'; });

    // QSaveFile replaces the target only on commit, so a failed write leaves any earlier file
    // intact.
    QSaveFile file(path);
    if (!PrivateFiles::openForSave(file))
        return false;
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("foutmelding"));
    xml.writeTextElement(QStringLiteral("tijd"), time);
    xml.writeTextElement(QStringLiteral("tekst"), text);
    xml.writeEndElement();
    xml.writeEndDocument();
    return !xml.hasError() && file.commit();
}

// Each setter changes only m_settings; a running forward keeps the copy it got at its start.
void SshTunnel::SetLogin(const QString& login)
{
    m_settings.login = login;
}

void SshTunnel::SetPassword(const QString& password)
{
    m_settings.password = password;
}

void SshTunnel::SetTargetHost(const QString& host)
{
    m_settings.targetHost = host;
}

void SshTunnel::SetServerHost(const QString& host)
{
    m_settings.serverHost = host;
}

void SshTunnel::SetServerPort(quint16 port)
{
    m_settings.serverPort = port;
}

void SshTunnel::SetTargetPort(quint16 port)
{
    m_settings.targetPort = port;
}

bool SshTunnel::IsListening() const
{
    return m_state && m_state->listening;
}

quint16 SshTunnel::ListeningPort() const
{
    // m_listenPort outlives the listener, so it is shown only while listening.
    return IsListening() ? m_listenPort : 0;
}

bool SshTunnel::StopListening()
{
    return m_state && m_state->stopListening();
}

bool SshTunnel::CloseAll(int maxWaitMs)
{
    if (!m_state)
        return true;
    StopListening();
    // retire moves m_state out, so this copy is what keeps the state reachable to read finished.
    std::shared_ptr<ForwardState> state = m_state;
    retire(maxWaitMs);
    std::lock_guard lock(state->mutex);
    return state->finished;
}

void SshTunnel::retire(int maxWaitMs)
{
    if (!m_state)
        return;
    // With m_state empty, the accessors fall back to the members and reportUnknownHostKey drops
    // this forward's questions.
    std::shared_ptr<ForwardState> state = std::move(m_state);
    state->stopListening();
    state->stopRequested = true;
    state->wake();
    std::unique_lock lock(state->mutex);
    // Negative waits become 0: CloseAll(-5) only checks finished once, without waiting.
    const bool finished = state->finishedCondition.wait_for(
        lock, std::chrono::milliseconds(std::max(0, maxWaitMs)), [&] { return state->finished; });
    // From here on the worker must not call back into this object.
    state->owner = nullptr;
    m_lastError = state->lastError;
    m_lastErrorTime = state->lastErrorTime;
    m_lastFailure = state->failure;
    m_lastSshError = state->sshError;
    // A password spent outside an AllowNewLogin window is remembered with its cause, so the next
    // start with the same login makes no new try.
    if (state->passwordSpent && !m_newLoginAllowed)
        m_refused =
            std::make_unique<Refusal>(Refusal{state->settings, state->failure, state->sshError});
    // Unlocked before join, so a worker still finishing can take the mutex.
    lock.unlock();
    // A moved-from thread is not joinable, so m_worker can be assigned again at the next start.
    if (finished)
        m_worker.join();
    else
        m_stopping.push_back(std::move(m_worker));
}

// Failures found on this thread have no libssh text, so that text is cleared and the cause is
// Other.
void SshTunnel::setError(const QString& text)
{
    m_lastError = text;
    m_lastErrorTime = errorTime();
    m_lastFailure = SshFailure::Other;
    m_lastSshError.clear();
    emit sessionStep(QStringLiteral("Fout: ") + text);
}

bool SshTunnel::StartListening(quint16 localPort)
{
    // Checked before retire, so a live listener is not torn down by a second start.
    if (IsListening()) {
        setError(QStringLiteral("Deze doorverbinding luistert al."));
        return false;
    }
    // Connections left over from a StopListening without CloseAll end here.
    retire(1000);

    if (localPort == 0) {
        setError(QStringLiteral("Ongeldige lokale poort: %1").arg(localPort));
        return false;
    }
    // The socket error text is taken before close, which could change the last error.
    const auto failed = [&](Socket fd) {
        setError(QStringLiteral("Lokale poort %1 kan niet worden geopend: %2")
                     .arg(localPort)
                     .arg(Sockets::errorText(Sockets::lastError())));
        if (fd != NoSocket)
            Sockets::close(fd);
        return false;
    };
    if (!Sockets::ready())
        return failed(NoSocket);
    const Socket fd = Sockets::openTcp(AF_INET);
    if (fd != NoSocket)
        Sockets::setListenerPortUse(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(localPort);
    // Bound to loopback only, so other hosts cannot connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd == NoSocket || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0)
        return failed(fd);

    auto state = std::make_shared<ForwardState>();
    if (!state->wakeUp.open())
        return failed(fd);
    state->settings = m_settings;
    state->knownHostsPath = m_knownHostsPath;
    state->listenFd = fd;
    state->owner = this;
    // Carries the last error into the new state, as the accessors now read from it.
    state->lastError = m_lastError;
    state->lastErrorTime = m_lastErrorTime;
    // Example: a refused password, then a restart with the same login, host and port, is blocked
    // with the old cause; a changed password resets the refusal and tries again.
    if (m_refused && m_refused->settings.sameLogin(m_settings)) {
        // No new login: the cause of the refusal still holds.
        state->loginBlocked = true;
        state->failure = m_refused->failure;
        state->sshError = m_refused->sshError;
    } else {
        m_refused.reset();
    }
    // The AllowNewLogin window ends here; a forward retired later may record a refusal again.
    m_newLoginAllowed = false;
    state->listening = true;

    // The worker holds its own shared_ptr, so the state lives until both sides let it go.
    m_worker = std::thread(runForward, state);
    m_state = std::move(state);
    m_listenPort = localPort;
    return true;
}

void SshTunnel::AllowNewLogin()
{
    m_refused.reset();
    m_newLoginAllowed = true;
}

void SshTunnel::answerHostKey(bool trust)
{
    if (m_state)
        m_state->answerQuestion(trust);
}

// The address comparison drops questions from a retired forward, whose state is no longer m_state.
void SshTunnel::reportUnknownHostKey(const ForwardState& state, const QString& question)
{
    if (m_state.get() == &state)
        emit hostKeyUnknown(question);
}
