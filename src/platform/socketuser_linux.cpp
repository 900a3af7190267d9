#include "socketuser.h"
#include "tcptable.h"

#include <QHash>
#include <QList>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// Closes the directory when it goes out of scope.
struct Directory {
    DIR* dir;
    ~Directory()
    {
        if (dir)
            ::closedir(dir);
    }
};

/// Whether a descriptor in the folder (/proc/<pid>/fd) links to link ("socket:[inode]").
bool holdsSocket(const QByteArray& folder, const QByteArray& link)
{
    const Directory descriptors{::opendir(folder.constData())};
    if (!descriptors.dir)
        return false;
    char target[64];
    while (const dirent* entry = ::readdir(descriptors.dir)) {
        const ssize_t length =
            ::readlinkat(::dirfd(descriptors.dir), entry->d_name, target, sizeof target);
        if (length == link.size() && std::memcmp(target, link.constData(), size_t(length)) == 0)
            return true;
    }
    return false;
}

QByteArray descriptorFolder(qint64 pid)
{
    return "/proc/" + QByteArray::number(pid) + "/fd";
}

/// Every process the system shows, by its number.
QHash<qint64, ProcessStatus> processes()
{
    QHash<qint64, ProcessStatus> table;
    const Directory proc{::opendir("/proc")};
    if (!proc.dir)
        return table;
    while (const dirent* entry = ::readdir(proc.dir)) {
        bool number = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&number);
        if (!number || pid <= 0)
            continue;
        const QByteArray path = "/proc/" + QByteArray::number(pid) + "/stat";
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char text[1024];
        const ssize_t length = ::read(fd, text, sizeof text);
        ::close(fd);
        if (length <= 0)
            continue;
        if (const auto status = ProcessStatusFromStat(QByteArrayView(text, length)))
            table.insert(pid, *status);
    }
    return table;
}

/// The program holding the socket: this process, one it started or one of theirs (ThisUser),
/// else another program, named (when nameProgram) by the first process found to hold it.
SocketUser holderOf(quint64 inode, bool nameProgram, SocketUser user)
{
    const QByteArray link = "socket:[" + QByteArray::number(inode) + ']';
    // The program's own connections are the common case.
    if (holdsSocket("/proc/self/fd", link)) {
        user.verdict = SocketUser::Verdict::ThisUser;
        return user;
    }
    const QHash<qint64, ProcessStatus> table = processes();
    QHash<qint64, QList<qint64>> children;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        children[it->parent].append(it.key());
    // A parent's number may have gone to a newer process once the parent ended: a child
    // counts only when it is not older than its parent.
    QList<qint64> descendants{::getpid()};
    for (qsizetype i = 0; i < descendants.size(); ++i) {
        const quint64 parentStarted = table.value(descendants[i]).started;
        for (const qint64 child : children.value(descendants[i])) {
            if (table.value(child).started < parentStarted || descendants.contains(child))
                continue;
            if (holdsSocket(descriptorFolder(child), link)) {
                user.verdict = SocketUser::Verdict::ThisUser;
                return user;
            }
            descendants.append(child);
        }
    }
    user.verdict = SocketUser::Verdict::OtherProgram;
    if (!nameProgram)
        return user;
    user.owner = QStringLiteral("onbekend programma");
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (!descendants.contains(it.key()) && holdsSocket(descriptorFolder(it.key()), link)) {
            user.owner = QStringLiteral("%1 (proces %2)").arg(it->name).arg(it.key());
            break;
        }
    }
    return user;
}

} // namespace

std::optional<ProcessStatus> ProcessStatusFromStat(QByteArrayView stat)
{
    // The name stands between parentheses and may hold any character, ')' included.
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    const QList<QByteArray> fields = stat.sliced(close + 1).toByteArray().simplified().split(' ');
    // state, parent, ... ; the start time is the 20th field after the name.
    if (fields.size() < 20)
        return std::nullopt;
    bool parentValid = false;
    bool startedValid = false;
    ProcessStatus status;
    status.parent = fields[1].toLongLong(&parentValid);
    status.started = fields[19].toULongLong(&startedValid);
    if (!parentValid || !startedValid)
        return std::nullopt;
    status.name = QString::fromUtf8(stat.sliced(open + 1, close - open - 1));
    return status;
}

SocketUser TcpSocketUser(quint32 localAddress, quint16 localPort, quint32 remoteAddress,
                         quint16 remotePort, bool nameProgram)
{
    SocketUser user;
    user.self = QString::number(::geteuid());
    const std::optional<TcpSocketOwnerId> owner =
        TcpSocketOwner(localAddress, localPort, remoteAddress, remotePort);
    if (!owner)
        return user;
    if (owner->user != ::geteuid()) {
        user.verdict = SocketUser::Verdict::OtherUser;
        user.owner = QString::number(owner->user);
        return user;
    }
    // 0: no process holds the socket any more.
    if (owner->inode == 0)
        return user;
    return holderOf(owner->inode, nameProgram, user);
}
