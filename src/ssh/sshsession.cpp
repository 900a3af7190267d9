/*
 * Drives one SSH session for a forward through non-blocking phases: a name lookup (skipped when
 * numericEndpoints already yields endpoints), a TCP connect over the endpoints found, the libssh
 * handshake, a host-key check that may wait for the user's answer through ForwardState, and a
 * single password login. The worker builds its poll from setupPoll, sessionPoll and wakeAt, then
 * calls advance, readIncoming and keepAlive, and each step may move m_phase on. Every failure
 * after start's own checks goes through drop, which records the error in the shared state, runs
 * beforeClose, frees the libssh session and socket, and may set the blocked flag.
 */
#include "sshsession.h"

#include "platform/privatefiles.h"
#include "platform/secretmemory.h"
#include "sshbridge.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <libssh/server.h> // ssh_send_keepalive

namespace
{

// Idle time in Ready after which keepAlive sends a keep-alive; wakeAt also returns it as the next
// wake-up in that phase.
constexpr auto KeepAliveAfter = std::chrono::seconds(30);
// The deadline set in start covers the lookup, the TCP connect and the handshake together; only
// entering Authenticating sets a new one.
constexpr auto SetupTimeout = std::chrono::seconds(30);
// Caps the ssh_event_dopoll calls in one readIncoming, so the call returns even while data keeps
// arriving.
constexpr int SessionReadsPerTurn = 64;

// Returns the SHA-256 fingerprint as libssh prints it, or the same "onbekend" placeholder that
// storedFingerprint uses when the key is null or cannot be hashed.
QString fingerprintOf(ssh_key key)
{
    unsigned char* hash = nullptr;
    size_t length = 0;
    QString text = QStringLiteral("onbekend");
    if (key && ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
        char* printable = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
        text = QString::fromLatin1(printable);
        ssh_string_free_char(printable);
        ssh_clean_pubkey_hash(&hash);
    }
    return text;
}

} // namespace

// A port of 22 gives the host alone; host "a" with port 2222 gives "a (poort 2222)".
QString ServerName(const QString& host, quint16 port)
{
    return port == 22 ? host : QStringLiteral("%1 (poort %2)").arg(host, QString::number(port));
}

QString HostKeyQuestionText(const QString& server, const QString& fingerprint)
{
    return QStringLiteral("De SSH-server %1 is nog niet bekend op deze computer.\n\n"
                          "Vingerafdruk van de serversleutel:\n%2\n\n"
                          "Vergelijk deze vingerafdruk met die van uw ict-er. "
                          "Wilt u deze server vertrouwen?")
        .arg(server, fingerprint);
}

// known may be the "onbekend" placeholder when storedFingerprint found no entry.
QString HostKeyChangedText(const QString& server, const QString& known, const QString& fingerprint)
{
    return QStringLiteral("Let op: de sleutel van SSH-server %1 is veranderd.\n\n"
                          "Bekende vingerafdruk:\n%2\n"
                          "Nieuwe vingerafdruk:\n%3\n\n"
                          "Er is geen verbinding gemaakt, want iemand kan zich "
                          "voordoen als de server. Meld dit aan uw ict-er.")
        .arg(server, known, fingerprint);
}

// m_blocked starts from state.loginBlocked, so a block set earlier carries over; the one ssh_event
// is reused for each libssh session and freed only in the destructor.
SshSession::SshSession(ForwardState& state, std::function<void(bool)> beforeClose)
    : m_state(state), m_beforeClose(std::move(beforeClose)), m_event(ssh_event_new()),
      m_blocked(state.loginBlocked)
{
}

SshSession::~SshSession()
{
    // close runs first so the session is taken out of m_event before the event is freed.
    close();
    if (m_event)
        ssh_event_free(m_event);
}

QString SshSession::server() const
{
    return ServerName(m_state.settings.serverHost, m_state.settings.serverPort);
}

QString SshSession::sshError() const
{
    // Empty while no libssh session exists, as in the lookup and connect phases.
    return m_session ? QString::fromUtf8(ssh_get_error(m_session)) : QString();
}

void SshSession::start()
{
    const auto& settings = m_state.settings;
    // Failures in these checks do not go through drop: nothing is open yet, the phase stays None,
    // and beforeClose is told the session never worked.
    const auto fail = [this](const QString& why) {
        m_blocked = true;
        m_state.setError(why);
        m_beforeClose(false);
    };
    if (settings.serverPort == 0)
        return fail(
            QStringLiteral("Ongeldige poort van de SSH-server: %1").arg(settings.serverPort));
    if (settings.targetPort == 0)
        return fail(QStringLiteral("Ongeldige doelpoort: %1").arg(settings.targetPort));
    if (settings.serverHost.trimmed().isEmpty())
        return fail(QStringLiteral("Er is geen SSH-server opgegeven."));

    m_deadline = SteadyClock::now() + SetupTimeout;
    const QByteArray host = settings.serverHost.trimmed().toUtf8();
    // When numericEndpoints yields endpoints, the lookup phase is skipped.
    std::vector<Endpoint> endpoints = numericEndpoints(host, settings.serverPort);
    if (!endpoints.empty())
        return connectTo(std::move(endpoints));
    // drop here runs while the phase is still None, so beforeClose gets false.
    if (!m_lookup.start(host))
        return drop(SshFailure::Other,
                    QStringLiteral("De naam van SSH-server %1 kan niet worden opgezocht: %2")
                        .arg(settings.serverHost.trimmed(), m_lookup.error()));
    // Set only after the lookup started, so advance waits on its descriptor.
    m_phase = Phase::LookingUp;
}

// The phases are tested as a chain of plain ifs, so a phase that finishes falls into the next one
// in the same call: a lookup answer calls connectTo, an immediate Connected starts the handshake,
// and ssh_connect is then tried at once.
void SshSession::advance(bool setupReady)
{
    // The readiness belongs to the descriptor polled; a step to the next phase uses it up.
    if (m_phase == Phase::LookingUp) {
        // Clearing setupReady keeps the Connecting block from taking the lookup's readiness as its
        // own socket's; a read that returns false only waits for the deadline.
        if (std::exchange(setupReady, false) && m_lookup.read()) {
            std::vector<Endpoint> endpoints = m_lookup.endpoints(m_state.settings.serverPort);
            if (endpoints.empty())
                drop(SshFailure::NameNotFound,
                     QStringLiteral("De naam van SSH-server %1 is niet gevonden.")
                         .arg(m_state.settings.serverHost.trimmed()));
            else
                connectTo(std::move(endpoints));
        } else if (SteadyClock::now() >= m_deadline) {
            drop(SshFailure::NoAnswer,
                 QStringLiteral("De naam van SSH-server %1 kan niet worden opgezocht: "
                                "de naamserver antwoordt niet.")
                     .arg(m_state.settings.serverHost.trimmed()));
        }
    }
    // Here readiness means the connect socket turned writable; m_connect.advance decides whether
    // it connected, failed or goes on.
    if (m_phase == Phase::Connecting) {
        if (std::exchange(setupReady, false))
            advanceConnect(m_connect.advance());
        else if (SteadyClock::now() >= m_deadline)
            drop(SshFailure::NoAnswer,
                 QStringLiteral("SSH-server %1 antwoordt niet.").arg(server()));
    }
    // The session is non-blocking (set in startHandshake), so ssh_connect may return SSH_AGAIN,
    // which leaves the phase as it is until the deadline.
    if (m_phase == Phase::Handshake) {
        const int rc = ssh_connect(m_session);
        // libssh makes the socket blocking once it is connected, and then sends its whole
        // output buffer in one call: the worker would stand still until the server had read
        // it all, and with a server that also writes before it reads, both ends would wait.
        Sockets::setNonBlocking(m_socket);
        if (rc == SSH_OK) {
            // The session joins the event only once connected; verifyHostKey may move straight on
            // to Authenticating, which the block below then runs in this call.
            ssh_event_add_session(m_event, m_session);
            verifyHostKey();
        } else if (rc == SSH_ERROR) {
            drop(SshFailure::Other,
                 QStringLiteral("Geen verbinding met SSH-server %1: %2").arg(server(), sshError()),
                 sshError());
        } else if (SteadyClock::now() >= m_deadline) {
            drop(SshFailure::NoAnswer,
                 QStringLiteral("SSH-server %1 antwoordt niet.").arg(server()), sshError());
        }
    }
    // This phase has no deadline (wakeAt gives none); each call only checks whether the answer has
    // come.
    if (m_phase == Phase::AwaitingAnswer)
        takeAnswer();
    if (m_phase == Phase::Authenticating)
        authenticate();
}

// Only the lookup and the TCP connect have a descriptor of their own; every other phase returns
// NoSocket with no events.
pollfd SshSession::setupPoll() const
{
    if (m_phase == Phase::LookingUp)
        return {m_lookup.fd(), POLLIN, 0};
    if (m_phase == Phase::Connecting)
        return {m_connect.fd(), POLLOUT, 0};
    return {NoSocket, 0, 0};
}

pollfd SshSession::sessionPoll() const
{
    const Socket fd = m_session ? ssh_get_fd(m_session) : NoSocket;
    if (fd == NoSocket)
        return {NoSocket, 0, 0};
    // POLLIN always, POLLOUT only while libssh has output waiting, so a writable socket does not
    // wake poll() without need.
    short events = POLLIN;
    if (ssh_get_poll_flags(m_session) & SSH_WRITE_PENDING)
        events |= POLLOUT;
    return {fd, events, 0};
}

void SshSession::readIncoming()
{
    // Only these two phases have the session in m_event, which the reading below works through.
    if (m_phase != Phase::Ready && m_phase != Phase::AwaitingAnswer)
        return;
    // libssh reads 4 KiB per call: take what the socket holds in one go.
    for (int i = 0; i < SessionReadsPerTurn && ssh_event_dopoll(m_event, 0) == SSH_OK; ++i) {
    }
    // Any turn here counts as traffic and pushes the next keep-alive on by KeepAliveAfter.
    m_lastTraffic = SteadyClock::now();
    // A read may be what finds the peer gone, so the session is checked right after.
    checkAlive();
}

void SshSession::keepAlive()
{
    // With the last traffic 31 seconds ago a keep-alive goes out and the clock restarts; 20
    // seconds ago, nothing is sent.
    if (m_phase != Phase::Ready || SteadyClock::now() - m_lastTraffic < KeepAliveAfter)
        return;
    ssh_send_keepalive(m_session);
    m_lastTraffic = SteadyClock::now();
}

void SshSession::checkAlive()
{
    // drop passes true to beforeClose when this happens in Ready, telling the connections that a
    // working session was lost.
    if (ssh_get_status(m_session) & (SSH_CLOSED | SSH_CLOSED_ERROR) || !ssh_is_connected(m_session))
        drop(SshFailure::Other,
             QStringLiteral("De verbinding met SSH-server %1 is verbroken: %2")
                 .arg(server(), sshError()),
             sshError());
}

// Set-up phases wake at the deadline so a timeout is noticed without any traffic.
std::optional<SteadyClock::time_point> SshSession::wakeAt() const
{
    switch (m_phase) {
    case Phase::LookingUp:
    case Phase::Connecting:
    case Phase::Handshake:
    case Phase::Authenticating:
        return m_deadline;
    case Phase::Ready:
        return m_lastTraffic + KeepAliveAfter;
    case Phase::None:
    case Phase::AwaitingAnswer:
        break;
    }
    return std::nullopt;
}

void SshSession::connectTo(std::vector<Endpoint> endpoints)
{
    // Set before starting because the start may already connect or fail, and startHandshake or
    // drop then leave Handshake or None, which setting the phase afterwards would overwrite.
    m_phase = Phase::Connecting;
    advanceConnect(m_connect.start(std::move(endpoints)));
}

// Pending leaves the phase for advance to poll m_connect's descriptor; Connected hands the socket
// over through take; Failed passes on m_connect's own failure cause.
void SshSession::advanceConnect(TcpConnect::Outcome outcome)
{
    switch (outcome) {
    case TcpConnect::Outcome::Pending:
        return;
    case TcpConnect::Outcome::Connected:
        return startHandshake(m_connect.take());
    case TcpConnect::Outcome::Failed:
        return drop(m_connect.failure(), QStringLiteral("Geen verbinding met SSH-server %1: %2")
                                             .arg(server(), m_connect.error()));
    }
}

void SshSession::startHandshake(Socket socket)
{
    const auto& settings = m_state.settings;
    // The socket is owned here from now on; close shuts it, as libssh leaves a socket handed in
    // open.
    m_socket = socket;
    Sockets::setKeepAlive(m_socket);
    Sockets::setNoDelay(m_socket);
    m_session = ssh_new();
    const QByteArray host = settings.serverHost.trimmed().toUtf8();
    const QByteArray user = settings.login.toUtf8();
    const QByteArray knownHosts = QFile::encodeName(m_state.knownHostsPath);
    // sshDir is the folder of the forward's known_hosts file, so libssh's ssh directory is that
    // folder.
    const QByteArray sshDir = QFile::encodeName(QFileInfo(m_state.knownHostsPath).absolutePath());
    // SSH_OPTIONS_PORT reads an unsigned int through the pointer, hence the copy from the quint16
    // setting.
    const unsigned int port = settings.serverPort;
    const int off = 0;
    const char* ciphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,"
                          "chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr";
    // Only our own files: no ~/.ssh/config, no user or system known_hosts. The host name
    // still names the server in known_hosts; the connection is the socket made here.
    ssh_options_set(m_session, SSH_OPTIONS_FD, &m_socket);
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &off);
    ssh_options_set(m_session, SSH_OPTIONS_SSH_DIR, sshDir.constData());
    ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    ssh_options_set(m_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/nonexistent/known_hosts");
    // With a port other than 22 libssh keys known_hosts entries as "[host]:port", the form
    // storedFingerprint rebuilds.
    ssh_options_set(m_session, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(m_session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(m_session, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(m_session, SSH_OPTIONS_COMPRESSION, "no");
    ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_C_S, ciphers);
    ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_S_C, ciphers);
    // Non-blocking, so ssh_connect and ssh_userauth_password return SSH_AGAIN instead of waiting.
    ssh_set_blocking(m_session, 0);
    m_phase = Phase::Handshake;
    // Logged when TCP connected, before any SSH handshake.
    m_state.note(QStringLiteral("Verbonden met SSH-server %1").arg(server()));
}

void SshSession::verifyHostKey()
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK)
        return drop(
            SshFailure::Other,
            QStringLiteral("SSH-server %1 toont geen sleutel: %2").arg(server(), sshError()),
            sshError());
    // The key is freed right after; its type is kept to pick the matching stored entry should the
    // key have changed.
    const QString fingerprint = fingerprintOf(key);
    const ssh_keytypes_e keyType = ssh_key_type(key);
    ssh_key_free(key);

    // OK goes on to the login with a fresh deadline, unknown asks the user, changed or other
    // blocks and warns, and an error falls through to the drop at the end.
    switch (ssh_session_is_known_server(m_session)) {
    case SSH_KNOWN_HOSTS_OK:
        m_state.note(QStringLiteral("Serversleutel bekend: %1").arg(fingerprint));
        m_phase = Phase::Authenticating;
        m_deadline = SteadyClock::now() + SetupTimeout;
        return;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        // The phase moves before the question is asked, so advance turns to takeAnswer from then
        // on.
        m_phase = Phase::AwaitingAnswer;
        m_state.note(QStringLiteral("Serversleutel onbekend: %1").arg(fingerprint));
        m_state.ask(HostKeyQuestionText(server(), fingerprint));
        return;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
        const QString known = storedFingerprint(keyType);
        // A changed key blocks: no new session is made until the forward starts again.
        m_blocked = true;
        m_state.warn(HostKeyChangedText(server(), known, fingerprint));
        return drop(SshFailure::KeyChanged,
                    QStringLiteral("De sleutel van SSH-server %1 is veranderd "
                                   "(bekend: %2, nu: %3); verbinding geweigerd.")
                        .arg(server(), known, fingerprint));
    }
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    drop(SshFailure::Other,
         QStringLiteral("De sleutel van SSH-server %1 kan niet worden gecontroleerd "
                        "met %2: %3")
             .arg(server(), m_state.knownHostsPath, sshError()),
         sshError());
}

void SshSession::takeAnswer()
{
    // None means no answer yet: the phase stays and the next advance asks again.
    switch (m_state.takeAnswer()) {
    case ForwardState::Answer::None:
        return;
    case ForwardState::Answer::Yes:
        // libssh appends to the file; a new one is made private first.
        if (!PrivateFiles::makeFolder(QFileInfo(m_state.knownHostsPath).absolutePath()) ||
            !PrivateFiles::createIfMissing(m_state.knownHostsPath))
            return drop(SshFailure::Other,
                        QStringLiteral("De sleutel van SSH-server %1 kan niet worden "
                                       "bewaard in %2: %3")
                            .arg(server(), m_state.knownHostsPath,
                                 QString::fromLocal8Bit(std::strerror(errno))));
        // Appends the server's current key to the file just made sure of.
        if (ssh_session_update_known_hosts(m_session) != SSH_OK)
            return drop(SshFailure::Other,
                        QStringLiteral("De sleutel van SSH-server %1 kan niet worden "
                                       "bewaard in %2: %3")
                            .arg(server(), m_state.knownHostsPath, sshError()),
                        sshError());
        m_state.note(QStringLiteral("Serversleutel vertrouwd en bewaard"));
        m_phase = Phase::Authenticating;
        // A fresh deadline for the login, as set-up time may have gone by while the user answered.
        m_deadline = SteadyClock::now() + SetupTimeout;
        return;
    case ForwardState::Answer::No:
        m_blocked = true;
        return drop(SshFailure::KeyNotTrusted,
                    QStringLiteral("De sleutel van SSH-server %1 is niet vertrouwd; er is "
                                   "geen verbinding gemaakt.")
                        .arg(server()));
    }
}

QString SshSession::storedFingerprint(ssh_keytypes_e type) const
{
    // libssh hands out the stored entry only when it matches, so read the file itself.
    const auto& settings = m_state.settings;
    // The host as known_hosts names it: "host" on port 22, "[host]:2222" on port 2222.
    const QString host = settings.serverPort == 22
                             ? settings.serverHost.trimmed()
                             : QStringLiteral("[%1]:%2").arg(settings.serverHost.trimmed(),
                                                             QString::number(settings.serverPort));
    QFile file(m_state.knownHostsPath);
    // An unreadable file gives the same placeholder as no match.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("onbekend");
    QString found = QStringLiteral("onbekend");
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        ssh_knownhosts_entry* entry = nullptr;
        if (line.isEmpty() ||
            ssh_known_hosts_parse_line(host.toUtf8().constData(), line.constData(), &entry) !=
                SSH_OK ||
            !entry)
            continue;
        // The fingerprint of each matching entry overwrites the last; the first entry of the same
        // key type stops the search, and with none of that type the last match of any type is
        // returned.
        const bool sameType = ssh_key_type(entry->publickey) == type;
        found = fingerprintOf(entry->publickey);
        ssh_knownhosts_entry_free(entry);
        if (sameType)
            break;
    }
    return found;
}

// Runs on each advance in Authenticating; the password is copied into a local buffer only for the
// call and wiped at once after it.
void SshSession::authenticate()
{
    // Counted from the first call on: a restart while the answer is still out must not send
    // the password again.
    setPasswordSpent(true);
    QByteArray password = m_state.settings.password.toUtf8();
    const int rc = ssh_userauth_password(m_session, nullptr, password.constData());
    SecretMemory::wipe(password);
    switch (rc) {
    case SSH_AUTH_SUCCESS:
        setPasswordSpent(false);
        m_phase = Phase::Ready;
        m_loggedIn = true;
        m_lastTraffic = SteadyClock::now();
        m_state.note(QStringLiteral("Aangemeld als %1").arg(m_state.settings.login));
        return;
    case SSH_AUTH_AGAIN:
        // SSH_AUTH_AGAIN keeps the phase; only the deadline ends the wait.
        if (SteadyClock::now() >= m_deadline)
            drop(SshFailure::NoAnswer,
                 QStringLiteral("SSH-server %1 antwoordt niet op de aanmelding.").arg(server()),
                 sshError());
        return;
    case SSH_AUTH_DENIED:
    case SSH_AUTH_PARTIAL:
        // Never a second try: a school's fail2ban would lock the teacher out.
        m_blocked = true;
        return drop(SshFailure::PasswordRefused,
                    QStringLiteral("SSH-server %1 weigert de aanmelding van %2; "
                                   "het wachtwoord is waarschijnlijk onjuist.")
                        .arg(server(), m_state.settings.login),
                    sshError());
    // Other results, such as SSH_AUTH_ERROR, do not set m_blocked here themselves.
    default:
        drop(SshFailure::Other,
             QStringLiteral("Aanmelden bij SSH-server %1 is mislukt: %2").arg(server(), sshError()),
             sshError());
    }
}

void SshSession::setPasswordSpent(bool spent)
{
    // passwordSpent is shared with other threads through ForwardState, so it is written under its
    // mutex.
    std::lock_guard lock(m_state.mutex);
    m_state.passwordSpent = spent;
}

// The order matters: the error is recorded, beforeClose runs while the session still exists so
// channels on it can be let go, then the session is freed and the phase reset.
void SshSession::drop(SshFailure cause, const QString& error, const QString& sshText)
{
    m_state.setError(error, cause, sshText);
    m_beforeClose(m_phase == Phase::Ready);
    close();
    m_phase = Phase::None;
    // A lost session may be made again for the next connection, but only after a login
    // that worked; every other failure waits for the next start.
    if (!m_loggedIn)
        m_blocked = true;
}

// Session and socket are reset after freeing, so a second call, as from the destructor after a
// drop, skips them.
void SshSession::close()
{
    m_lookup.abandon();
    m_connect.abandon();
    if (m_session) {
        if (m_event)
            ssh_event_remove_session(m_event, m_session);
        ssh_disconnect(m_session);
        ssh_free(m_session);
        m_session = nullptr;
    }
    // Closed apart from the session because libssh leaves a socket handed in through
    // SSH_OPTIONS_FD open.
    if (m_socket != NoSocket) {
        Sockets::close(m_socket);
        m_socket = NoSocket;
    }
}
