#include "program.h"

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include "processuser_windows_p.h"

#include <QStandardPaths>
#include <vector>

namespace
{

/// The current user's SID as text ("S-1-5-21-..."); "" when it cannot be read.
QString userSid()
{
    std::vector<char> user = ProcessUser(::GetCurrentProcess());
    wchar_t* text = nullptr;
    if (user.empty() ||
        !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text))
        return {};
    const QString sid = QString::fromWCharArray(text);
    ::LocalFree(text);
    return sid;
}

} // namespace

QString Program::userDataFolder()
{
    // The roaming application data: %APPDATA%\Zelvo\Werkplekpoort.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

InstanceLock::~InstanceLock()
{
    if (m_handle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

std::unique_ptr<InstanceLock> InstanceLock::acquire()
{
    // One mutex per user in the session's own name space.
    const QString name = QStringLiteral("Local\\Zelvo.Werkplekpoort.") + userSid();
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.toStdWString().c_str());
    if (!mutex) // no mutex possible: detection is off, the start goes on
        return std::unique_ptr<InstanceLock>(new InstanceLock(-1));
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return nullptr;
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(reinterpret_cast<std::intptr_t>(mutex)));
}
