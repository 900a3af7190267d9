#include "socketuser.h"

// In this order: winsock2.h before windows.h, iphlpapi.h after both.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <tlhelp32.h>
// clang-format on

#include "processuser_windows_p.h"

#include <QHash>
#include <QtEndian>
#include <cstring>
#include <optional>
#include <vector>

namespace
{

/// The table of one address family with the owning process of each row.
std::vector<char> ownerTable(ULONG family)
{
    std::vector<char> buffer;
    DWORD size = 0;
    // The table may grow between the call that sizes it and the one that fills it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const DWORD rc = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size,
                                               FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        if (rc == NO_ERROR && !buffer.empty())
            return buffer;
        if (rc != ERROR_INSUFFICIENT_BUFFER)
            break;
        buffer.resize(size);
    }
    return {};
}

quint16 port(DWORD networkPort)
{
    return qFromBigEndian(quint16(networkPort));
}

/// ::ffff:a.b.c.d, as a dual-stack IPv6 socket has an IPv4 end.
bool isMapped(const UCHAR* address, quint32 ipv4)
{
    static const UCHAR prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address, prefix, 12) == 0 && qFromBigEndian<quint32>(address + 12) == ipv4;
}

std::optional<DWORD> owningProcess(quint32 localAddress, quint16 localPort, quint32 remoteAddress,
                                   quint16 remotePort)
{
    std::vector<char> table = ownerTable(AF_INET);
    if (!table.empty()) {
        const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = rows->table[i];
            if (qFromBigEndian(quint32(row.dwLocalAddr)) == localAddress &&
                port(row.dwLocalPort) == localPort &&
                qFromBigEndian(quint32(row.dwRemoteAddr)) == remoteAddress &&
                port(row.dwRemotePort) == remotePort)
                return row.dwOwningPid;
        }
    }
    table = ownerTable(AF_INET6);
    if (!table.empty()) {
        const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
            if (isMapped(row.ucLocalAddr, localAddress) && port(row.dwLocalPort) == localPort &&
                isMapped(row.ucRemoteAddr, remoteAddress) && port(row.dwRemotePort) == remotePort)
                return row.dwOwningPid;
        }
    }
    return std::nullopt;
}

PSID sidOf(std::vector<char>& user)
{
    return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

/// DOMAIN\name of an account, or its SID where it has no name.
QString accountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    if (::LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use))
        return domainLength
                   ? QString::fromWCharArray(domain) + u'\\' + QString::fromWCharArray(name)
                   : QString::fromWCharArray(name);
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("onbekend");
    const QString sidText = QString::fromWCharArray(text);
    ::LocalFree(text);
    return sidText;
}

/// When a process was created; 0 when it cannot be opened.
quint64 creationTime(DWORD pid)
{
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool known = ::GetProcessTimes(process, &created, &exited, &kernel, &user);
    ::CloseHandle(process);
    return known ? quint64(created.dwHighDateTime) << 32 | created.dwLowDateTime : 0;
}

/// Whether pid is a process this program started, or one that such a process started. A
/// parent's number may have been given to a newer process once the parent ended; a parent
/// must therefore be older than its child.
bool startedByThisProgram(DWORD pid)
{
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    QHash<DWORD, DWORD> parents;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (bool more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry))
        parents.insert(entry.th32ProcessID, entry.th32ParentProcessID);
    ::CloseHandle(snapshot);

    const DWORD self = ::GetCurrentProcessId();
    DWORD child = pid;
    quint64 childCreated = creationTime(child);
    // A chain longer than the table would be a loop.
    for (qsizetype step = 0; childCreated != 0 && step < parents.size(); ++step) {
        const auto parent = parents.constFind(child);
        if (parent == parents.cend() || *parent == 0 || *parent == child)
            return false;
        const quint64 parentCreated = creationTime(*parent);
        if (parentCreated == 0 || parentCreated > childCreated)
            return false;
        if (*parent == self)
            return true;
        child = *parent;
        childCreated = parentCreated;
    }
    return false;
}

/// The file name of a process's program, "" when it cannot be read.
QString programName(HANDLE process)
{
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    if (!::QueryFullProcessImageNameW(process, 0, path, &length))
        return {};
    const QString full = QString::fromWCharArray(path, int(length));
    return full.mid(full.lastIndexOf(u'\\') + 1);
}

} // namespace

std::vector<char> ProcessUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    ::CloseHandle(token);
    return user;
}

SocketUser TcpSocketUser(quint32 localAddress, quint16 localPort, quint32 remoteAddress,
                         quint16 remotePort, bool /*nameProgram: the table names it anyway*/)
{
    SocketUser result;
    std::vector<char> self = ProcessUser(::GetCurrentProcess());
    if (self.empty())
        return result;
    result.self = accountName(sidOf(self));
    // 0: the system does not tell (Wine tells it only for sockets of Wine's own programs).
    const std::optional<DWORD> pid =
        owningProcess(localAddress, localPort, remoteAddress, remotePort);
    if (!pid || *pid == 0)
        return result;
    if (*pid == ::GetCurrentProcessId() || startedByThisProgram(*pid)) {
        result.verdict = SocketUser::Verdict::ThisUser;
        return result;
    }
    // A process of another account may not be opened; that makes its user unknown.
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
    if (!process)
        return result;
    std::vector<char> owner = ProcessUser(process);
    const QString program = programName(process);
    ::CloseHandle(process);
    if (owner.empty())
        return result;
    if (::EqualSid(sidOf(owner), sidOf(self))) {
        result.verdict = SocketUser::Verdict::OtherProgram;
        result.owner = QStringLiteral("%1 (proces %2)")
                           .arg(program.isEmpty() ? QStringLiteral("onbekend") : program)
                           .arg(*pid);
    } else {
        result.verdict = SocketUser::Verdict::OtherUser;
        result.owner = accountName(sidOf(owner));
    }
    return result;
}
