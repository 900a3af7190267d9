/*
 * Support code for SSH tunnel tests that run as root inside a private network namespace, entered
 * by running the test binary again through a shell script. OpenSshServer writes an sshd_config
 * into its directory, starts sshd and waits until its port shows as listening in /proc/net/tcp.
 * SchoolSshServer starts a given program instead and reads its port from the program's first
 * "listening" line. TcpTarget accepts connections and either echoes the data or answers with its
 * SHA-256 digest, using one thread per connection. TransferClient sends seeded random data on its
 * own thread and checks what comes back, and transfer runs many clients at once. Blocking socket
 * calls carry 60-second timeouts, and waits on the test thread go through QTest::qWaitFor, so Qt
 * events keep being processed.
 */
#include "sshtestsupport.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

// Opens a blocking IPv4 TCP connection to a dotted address and returns the descriptor, which the
// caller must close, or -1 when the connect fails.
int connectTo(const char* address, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &peer.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        return -1;
    }
    // No test waits forever on a silent peer.
    timeval timeout{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

namespace
{

// Loops because send may accept only part of the data. MSG_NOSIGNAL makes a closed peer produce an
// error instead of a SIGPIPE that would end the test. Returns false on an error or a zero-length
// send.
bool sendAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Waits up to 30 s and returns only standard output, or whatever was read by then.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

} // namespace

// Returns -1 when not root or when already inside the namespace. Otherwise it runs the namespace
// script with this executable's path and the same arguments, waits for it, and returns its exit
// code. The exported variables mark the rerun as inside and pass the test password on to it.
int runInNetworkNamespace(int argc, char** argv)
{
    if (::geteuid() != 0 || inNetworkNamespace())
        return -1;
    ::setenv("WPP_IN_NETNS", "1", 1);
    ::setenv("WPP_TEST_PASSWORD", TestPassword.toUtf8().constData(), 1);
    // readlink does not add a terminator, so the buffer is zeroed and one byte is kept free for
    // it.
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    // execv needs the argument list to end with a null pointer, which is pushed last.
    std::vector<const char*> arguments = {"/bin/sh", WPP_NETNS_SCRIPT, self};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv("/bin/sh", const_cast<char* const*>(arguments.data()));
        ::_exit(127);
    }
    int status = 0;
    // 127 is the exit code the child uses when execv fails, so it counts as "did not run", and the
    // marker is removed so that this process is not taken as being inside.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 127) {
        ::unsetenv("WPP_IN_NETNS");
        return -1;
    }
    return WEXITSTATUS(status);
}

bool inNetworkNamespace()
{
    return qEnvironmentVariable("WPP_IN_NETNS") == QLatin1String("1");
}

// Binding to port 0 on loopback lets the kernel choose a free port, which is read back with
// getsockname before the socket is closed.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool listensInTcpTable(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QString local =
        QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    QTextStream lines(&table);
    for (QString line = lines.readLine(); !line.isNull(); line = lines.readLine()) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() > 3 && fields[1] == local && fields[3] == QLatin1String("0A"))
            return true;
    }
    return false;
}

bool canConnect(const char* address, quint16 port)
{
    const int fd = connectTo(address, port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// True only when the peer ends the connection, by an orderly close or a reset, without sending a
// single byte back. A refused connect, any data received, or a 60 s receive timeout gives false.
bool closedWithoutAnswer(quint16 port)
{
    const int fd = connectTo("127.0.0.1", port);
    if (fd < 0)
        return false;
    const char line[] = "hallo\n";
    ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
    char buffer[256];
    qint64 received = 0;
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        received += n;
    const bool ended = n == 0 || errno == ECONNRESET;
    ::close(fd);
    return ended && received == 0;
}

// The socket is created while the thread's file-system id is the given user, and the previous id
// is restored right away. The exchange runs on a separate thread so that the caller keeps
// processing Qt events for up to 90 s. Marker strings are returned for a failed connect or a
// missing end.
QByteArray answerAs(quint32 user, quint16 port, const QByteArray& text)
{
    // The file-system id is the thread's own: the other threads keep theirs meanwhile.
    auto exchange = [user, port, text] {
        const int previous = ::setfsuid(user);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setfsuid(previous);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            if (fd >= 0)
                ::close(fd);
            return QByteArray("<no connection>");
        }
        timeval timeout{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::send(fd, text.constData(), size_t(text.size()), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        QByteArray answer;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, n);
        ::close(fd);
        return answer;
    };
    auto result = std::async(std::launch::async, exchange);
    const auto ready = [&] {
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    if (!QTest::qWaitFor(ready, 90000))
        return "<no end>";
    return result.get();
}

OpenSshServer::~OpenSshServer()
{
    stop();
}

// The old key pair is removed first so that ssh-keygen finds no file to ask about overwriting. The
// key has no passphrase. Returns the private key's path, or an empty string when ssh-keygen fails.
QString OpenSshServer::makeKey(const QString& name) const
{
    const QString path = m_dir.filePath(name);
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                  QStringLiteral("-N"), QString(), QStringLiteral("-f"), path});
    keygen.waitForFinished(30000);
    return keygen.exitCode() == 0 ? path : QString();
}

// Returns an empty string on success, or else a reason. The key and port are created only once and
// then kept, so a restart uses the same port.
QString OpenSshServer::start()
{
    if (!inNetworkNamespace())
        return QStringLiteral("needs root and a private network namespace");
    if (m_key.isEmpty())
        m_key = makeKey(QStringLiteral("hostkey"));
    if (m_key.isEmpty())
        return QStringLiteral("ssh-keygen failed");
    if (m_port == 0)
        m_port = freePort();
    const QString config = m_dir.filePath(QStringLiteral("sshd_config"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write sshd_config");
    // Only password login for rdpuser is allowed, along with TCP forwarding to any target. The
    // high MaxStartups and MaxSessions values keep many parallel test connections from being
    // refused.
    QTextStream(&file) << "Port " << m_port << "\nListenAddress 127.0.0.1\nHostKey " << m_key
                       << "\nPidFile none\nUsePAM no\nPasswordAuthentication yes\n"
                          "KbdInteractiveAuthentication no\nPubkeyAuthentication no\n"
                          "AuthorizedKeysFile none\nAllowTcpForwarding yes\nPermitOpen any\n"
                          "AllowUsers rdpuser\nStrictModes no\nLogLevel VERBOSE\n"
                          "MaxStartups 100\nMaxSessions 100\n";
    file.close();
    // OpenSSH 9.8 and later hold an address back after failed logins, which these tests
    // make on purpose; older servers do not know the setting.
    QProcess check;
    // sshd -t checks the configuration with the extra option, and the setting is appended to the
    // file only when that check passes.
    check.start(QStringLiteral("/usr/sbin/sshd"),
                {QStringLiteral("-t"), QStringLiteral("-f"), config, QStringLiteral("-o"),
                 QStringLiteral("PerSourcePenalties=no")});
    if (check.waitForFinished(10000) && check.exitStatus() == QProcess::NormalExit &&
        check.exitCode() == 0 && file.open(QIODevice::Append)) {
        file.write("PerSourcePenalties no\n");
        file.close();
    }

    m_process = std::make_unique<QProcess>();
    // -D keeps sshd in the foreground so QProcess can track it, and -e sends its log to stderr.
    // Appending to sshd.log keeps earlier runs visible to countInLog.
    m_process->setStandardErrorFile(m_dir.filePath(QStringLiteral("sshd.log")), QIODevice::Append);
    m_process->start(QStringLiteral("/usr/sbin/sshd"),
                     {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config});
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("sshd did not start");
    QDeadlineTimer deadline(15000);
    // Polls every 20 ms for up to 15 s, and gives up early if sshd has exited.
    while (!listensInTcpTable(m_port)) {
        if (deadline.hasExpired() || m_process->state() != QProcess::Running)
            return QStringLiteral("sshd does not listen");
        QThread::msleep(20);
    }
    return QString();
}

namespace
{

/// Asks a test server to end, and makes it end when it does not.
void stopServer(std::unique_ptr<QProcess>& process)
{
    // Sends SIGTERM and waits 10 s, then SIGKILL and a further 5 s. The reset makes later calls do
    // nothing.
    if (!process)
        return;
    process->terminate();
    if (!process->waitForFinished(10000))
        process->kill();
    process->waitForFinished(5000);
    process.reset();
}

} // namespace

void OpenSshServer::stop()
{
    stopServer(m_process);
}

// The port stays the same but the host key changes, so a client that knew the old key sees a
// different one.
QString OpenSshServer::restartWithNewKey()
{
    stop();
    m_key = makeKey(QStringLiteral("hostkey"));
    return start();
}

// ssh-keygen -l prints the bit count, the SHA256 fingerprint, a comment and the type; the second
// field is the fingerprint.
QString OpenSshServer::fingerprintOf(const QString& key) const
{
    const QString line = run(QStringLiteral("ssh-keygen"),
                             {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                              QStringLiteral("-f"), key + QStringLiteral(".pub")});
    return line.section(QLatin1Char(' '), 1, 1);
}

QString OpenSshServer::fingerprint() const
{
    return fingerprintOf(m_key);
}

QString OpenSshServer::otherFingerprint() const
{
    return fingerprintOf(m_dir.filePath(QStringLiteral("otherkey")));
}

// Each call makes a new "otherkey", which otherFingerprint then reports. The returned known_hosts
// line uses the bracketed host:port form followed by the key type and base64, the first two fields
// of the .pub file.
QString OpenSshServer::otherKnownHostsLine() const
{
    const QString other = makeKey(QStringLiteral("otherkey"));
    QFile pub(other + QStringLiteral(".pub"));
    if (!pub.open(QIODevice::ReadOnly))
        return QString();
    const QString key = QString::fromLatin1(pub.readAll()).section(QLatin1Char(' '), 0, 1);
    return QStringLiteral("[127.0.0.1]:%1 %2\n").arg(m_port).arg(key);
}

// Counts every occurrence of the text in the whole log, across all runs appended to it.
int OpenSshServer::countInLog(const QString& text) const
{
    QFile log(m_dir.filePath(QStringLiteral("sshd.log")));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromUtf8(log.readAll()).count(text);
}

SchoolSshServer::~SchoolSshServer()
{
    stop();
}

// The password file is limited to its owner before the password is written. The program's stderr
// is forwarded to the test's own, and its stdout is read until the first full line, which must be
// "listening N"; for example, "listening 40123" gives port 40123 after the ten-character prefix.
QString SchoolSshServer::start(const QString& program, const QString& password, quint16 webPort,
                               quint16 port)
{
    QFile file(m_dir.filePath(QStringLiteral("password")));
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("cannot write the password file");
    file.write(password.toUtf8() + '\n');
    file.close();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(program, {QStringLiteral("--state"), m_dir.path(), QStringLiteral("--port"),
                               QString::number(port), QStringLiteral("--web-port"),
                               QString::number(webPort)});
    QDeadlineTimer deadline(20000);
    QByteArray output;
    while (!output.contains('\n')) {
        // A one-second read timeout just loops again while the process runs and the 20 s deadline
        // has not passed.
        if (deadline.hasExpired() || !m_process->waitForReadyRead(1000)) {
            if (deadline.hasExpired() || m_process->state() != QProcess::Running)
                return QStringLiteral("school-sshd did not start");
            continue;
        }
        output += m_process->readAllStandardOutput();
    }
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    if (!line.startsWith("listening "))
        return QStringLiteral("school-sshd said: ") + QString::fromUtf8(line);
    m_port = line.mid(10).toUShort();
    return m_port ? QString() : QStringLiteral("school-sshd gave no port");
}

void SchoolSshServer::stop()
{
    stopServer(m_process);
}

// SIGKILL without the SIGTERM step, so the server gets no chance to end on its own.
void SchoolSshServer::kill()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
}

// SIGSTOP freezes the server with its connections left open but unanswered, and SIGCONT resumes
// it.
void SchoolSshServer::suspend(bool stopped)
{
    if (m_process)
        ::kill(pid_t(m_process->processId()), stopped ? SIGSTOP : SIGCONT);
}

void SchoolSshServer::registerWorkstation(const QString& address)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("registered"));
    QFile file(m_dir.filePath(QStringLiteral("registered/") + address));
    if (file.open(QIODevice::WriteOnly))
        file.write(address.toUtf8() + '\n');
}

// The presence of a file named after the switch is the switch: on creates or truncates the file,
// and off removes it.
void SchoolSshServer::setSwitch(const QString& name, bool on)
{
    QFile file(m_dir.filePath(name));
    if (on)
        file.open(QIODevice::WriteOnly);
    else
        file.remove();
}

// Reads the count the server keeps in its "logins" file, or 0 when the file is missing or
// unreadable.
int SchoolSshServer::logins() const
{
    QFile file(m_dir.filePath(QStringLiteral("logins")));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

QString SchoolSshServer::fingerprint() const
{
    const QString line =
        run(QStringLiteral("ssh-keygen"),
            {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
             QStringLiteral("-f"), m_dir.filePath(QStringLiteral("ssh_host_ed25519_key"))});
    return line.section(QLatin1Char(' '), 1, 1);
}

// Port 0 lets the kernel choose, and m_port holds the port actually bound. SO_REUSEADDR permits
// binding a port still in TIME_WAIT. qFatal ends the test run if listening fails. The acceptor
// thread starts one worker per connection, adding it under the mutex.
TcpTarget::TcpTarget(Mode mode, const char* address, quint16 port) : m_mode(mode)
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &local.sin_addr);
    socklen_t length = sizeof local;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(m_listenFd, 64) != 0)
        qFatal("target %s:%u cannot listen", address, unsigned(port));
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&local), &length);
    m_port = ntohs(local.sin_port);
    m_acceptor = std::thread([this] {
        for (;;) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Any other error ends the loop, which is how the destructor's shutdown of the
                // listening socket stops the acceptor.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            std::lock_guard lock(m_mutex);
            m_workers.emplace_back([this, fd] { serve(fd); });
        }
    });
}

// The shutdown wakes accept, and joining the acceptor first guarantees that no worker is added
// while the workers are being joined. Each worker ends when its peer closes or a 60 s timeout
// expires.
TcpTarget::~TcpTarget()
{
    ::shutdown(m_listenFd, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listenFd);
    for (auto& worker : m_workers)
        worker.join();
}

// In echo mode, each chunk is sent back as it arrives. In digest mode, the hex SHA-256 is sent
// once the peer half-closes. Draining until the peer closes keeps unread input from turning the
// close into a reset that would discard the answer.
void TcpTarget::serve(int fd)
{
    timeval timeout{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        if (m_mode == Mode::Echo) {
            if (!sendAll(fd, buffer.data(), n))
                break;
        } else {
            digest.addData(QByteArrayView(buffer.data(), n));
        }
    }
    if (m_mode == Mode::Digest) {
        const QByteArray answer = digest.result().toHex();
        sendAll(fd, answer.constData(), answer.size());
    }
    ::shutdown(fd, SHUT_WR);
    // Wait for the other side to close too, so nothing sent is lost to a reset.
    while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
    }
    ::close(fd);
}

// The same size and seed always give the same bytes. fillRange fills whole 32-bit words and the
// tail is filled byte by byte; for size 10, that is two words and then bytes 8 and 9.
QByteArray testData(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), size_t(size / 4));
    for (qint64 i = size / 4 * 4; i < size; ++i)
        data[i] = char(generator.generate());
    return data;
}

TransferClient::TransferClient(quint16 port, qint64 size, quint32 seed, TcpTarget::Mode mode)
    : m_thread([=, this] { run(port, size, seed, mode); })
{
}

TransferClient::~TransferClient()
{
    m_thread.join();
}

QString TransferClient::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

// A separate writer thread sends while this thread reads, so that an echo cannot stall with both
// directions' buffers full. The result is checked only after reading ends: the writer must have
// finished, an echo must match in length and digest, and a digest answer must equal the expected
// hex.
void TransferClient::run(quint16 port, qint64 size, quint32 seed, TcpTarget::Mode mode)
{
    const auto fail = [this](const QString& why) {
        std::lock_guard lock(m_mutex);
        m_failure = why;
        m_finished = true;
    };
    const QByteArray data = testData(size, seed);
    const int fd = connectTo("127.0.0.1", port);
    if (fd < 0) {
        m_ended = true;
        return fail(QStringLiteral("connect failed"));
    }
    std::atomic<bool> sent{false};
    std::thread writer([&] {
        // Pieces of various sizes, so the pump sees more than full buffers.
        qint64 offset = 0;
        qint64 piece = 1;
        while (offset < size) {
            const qint64 n = std::min(piece, size - offset);
            if (!sendAll(fd, data.constData() + offset, n))
                return;
            offset += n;
            // Piece sizes run 1, 10, 73, 514, 3601, 25210, 176473, 1235314, and then start again
            // at 1.
            piece = piece >= 200000 ? 1 : piece * 7 + 3;
        }
        ::shutdown(fd, SHUT_WR);
        sent = true;
    });
    QCryptographicHash digest(QCryptographicHash::Sha256);
    QByteArray answer;
    std::vector<char> buffer(100000);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        m_received += n;
        if (mode == TcpTarget::Mode::Echo)
            digest.addData(QByteArrayView(buffer.data(), n));
        else
            answer.append(buffer.data(), n);
    }
    m_ended = true;
    // Unblocks a writer stuck on a dead connection.
    ::shutdown(fd, SHUT_RDWR);
    writer.join();
    ::close(fd);
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    if (!sent)
        return fail(QStringLiteral("send failed after %1 bytes back").arg(m_received));
    if (mode == TcpTarget::Mode::Echo && (m_received != size || digest.result() != expected))
        return fail(QStringLiteral("echo differs: %1 of %2 bytes").arg(m_received).arg(size));
    if (mode == TcpTarget::Mode::Digest && answer != expected.toHex())
        return fail(QStringLiteral("digest differs: %1").arg(QString::fromLatin1(answer)));
    m_ok = true;
    m_finished = true;
}

// Each client gets a size larger by 977 bytes per index and its own seed, so the streams differ.
// Qt events are processed while waiting up to waitMs. Every failure is logged before false is
// returned.
bool transfer(quint16 port, int connections, qint64 size, quint32 seed, TcpTarget::Mode mode,
              int waitMs)
{
    std::vector<std::unique_ptr<TransferClient>> clients;
    for (int i = 0; i < connections; ++i) {
        clients.push_back(
            std::make_unique<TransferClient>(port, size + i * 977, seed + quint32(i), mode));
    }
    const auto allFinished = [&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& client) { return client->finished(); });
    };
    if (!QTest::qWaitFor(allFinished, waitMs))
        return false;
    bool ok = true;
    for (const auto& client : clients) {
        if (!client->ok()) {
            qWarning("%s", qPrintable(client->failure()));
            ok = false;
        }
    }
    return ok;
}

// Runs the check off the test thread so that Qt events here keep being processed; the 90 s limit
// exceeds the 60 s socket timeout the check itself can hit.
bool closedWithoutAnswerPumping(quint16 port)
{
    auto result = std::async(std::launch::async, closedWithoutAnswer, port);
    const auto ready = [&] {
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    if (!QTest::qWaitFor(ready, 90000))
        return false;
    return result.get();
}
