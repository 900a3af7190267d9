#include "tcptable.h"
#include "tcptable_p.h"

#include <QFile>
#include <QList>
#include <QtEndian>
#include <cerrno>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace KernelTcp;

namespace
{

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return text;
}

// All states a TCP socket can be in, request sockets included.
constexpr quint32 AllStates = 0x1FFE;

// Closes the descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Sends one socket-diagnostics request for TCP sockets; the socket to read the answer
// from, or -1 when the kernel cannot be asked.
int askKernel(const inet_diag_req_v2& request, quint16 flags)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | flags;
    message.request = request;
    message.request.sdiag_protocol = IPPROTO_TCP;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != ssize_t(sizeof message)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Appends the kernel's TCP sockets of one family in the given states (bit n: state n);
// false when the kernel cannot be asked.
bool diagDump(quint8 family, quint32 states, QList<TcpRow>& rows)
{
    inet_diag_req_v2 request{};
    request.sdiag_family = family;
    request.idiag_states = states;
    const Descriptor netlink{askKernel(request, NLM_F_DUMP)};
    if (netlink.fd < 0)
        return false;
    bool complete = false;
    bool failed = false;
    std::vector<nlmsghdr> buffer(65536 / sizeof(nlmsghdr));
    while (!complete && !failed) {
        iovec part{buffer.data(), buffer.size() * sizeof(nlmsghdr)};
        msghdr received{};
        received.msg_iov = &part;
        received.msg_iovlen = 1;
        ssize_t length = recvmsg(netlink.fd, &received, 0);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0 || (received.msg_flags & MSG_TRUNC))
            break;
        for (const nlmsghdr* h = buffer.data(); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                complete = true;
                break;
            }
            // An error answer, or one this code does not know.
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                failed = true;
                break;
            }
            const auto* sock = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            const quint16 localPort = qFromBigEndian(quint16(sock->id.idiag_sport));
            const quint16 remotePort = qFromBigEndian(quint16(sock->id.idiag_dport));
            if (family == AF_INET) {
                rows.append({tcpState(sock->idiag_state), ipv4Number(sock->id.idiag_src), localPort,
                             ipv4Number(sock->id.idiag_dst), remotePort});
                continue;
            }
            // The IPv6 dump asks for listeners only.
            if (const auto row =
                    ipv6ListenerRow(sock->id.idiag_src, localPort, sock->id.idiag_dst, remotePort))
                rows.append(*row);
        }
    }
    return complete;
}

} // namespace

ProcTcpTable::ProcTcpTable(QString tcpFile, QString tcp6File)
    : m_tcpFile(std::move(tcpFile)), m_tcp6File(std::move(tcp6File))
{
}

QList<TcpRow> ProcTcpTable::read() const
{
    const auto tcp = readFile(m_tcpFile);
    if (!tcp)
        return {};
    // Without IPv6 in the kernel the file does not exist at all.
    std::optional<QByteArray> tcp6;
    if (QFile::exists(m_tcp6File)) {
        tcp6 = readFile(m_tcp6File);
        if (!tcp6)
            return {};
    }
    return TcpTableFromKernelFiles(*tcp, tcp6).value_or(QList<TcpRow>());
}

QList<TcpRow> DiagTcpTable::read() const
{
    QList<TcpRow> rows;
    // IPv6 sockets count only as listeners, and asking for listeners alone spares the
    // kernel the walk through all its connections.
    if (!diagDump(AF_INET, AllStates, rows) || !diagDump(AF_INET6, 1 << LinuxListen, rows))
        return m_files.read();
    return sorted(std::move(rows));
}

std::unique_ptr<TcpTable> createTcpTable()
{
    return std::make_unique<DiagTcpTable>();
}

std::optional<TcpSocketOwnerId> TcpSocketOwner(quint32 localAddress, quint16 localPort,
                                               quint32 remoteAddress, quint16 remotePort)
{
    // One socket by its two ends, not a dump: the kernel answers with it or with an error.
    inet_diag_req_v2 request{};
    request.sdiag_family = AF_INET;
    request.idiag_states = ~0U;
    request.id.idiag_sport = qToBigEndian(localPort);
    request.id.idiag_dport = qToBigEndian(remotePort);
    request.id.idiag_src[0] = qToBigEndian(localAddress);
    request.id.idiag_dst[0] = qToBigEndian(remoteAddress);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const Descriptor netlink{askKernel(request, 0)};
    if (netlink.fd < 0)
        return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    ssize_t length;
    do {
        length = recv(netlink.fd, buffer, sizeof buffer, 0);
    } while (length < 0 && errno == EINTR);
    if (length <= 0)
        return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
    if (!NLMSG_OK(header, length) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    // The kernel matched both ends; an IPv6 socket on a mapped address answers too, with
    // its address in another place, so the ports are what is compared.
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (qFromBigEndian(quint16(socket->id.idiag_sport)) != localPort ||
        qFromBigEndian(quint16(socket->id.idiag_dport)) != remotePort)
        return std::nullopt;
    return TcpSocketOwnerId{socket->idiag_uid, socket->idiag_inode};
}
