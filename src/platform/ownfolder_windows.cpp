#include "ownfolder.h"

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <accctrl.h>
#include <aclapi.h>
// clang-format on

#include "processuser_windows_p.h"

#include <QDir>
#include <QFileInfo>
#include <vector>

namespace
{

/// Every right that changes a file or a folder's content, its rules or its owner.
constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

/// True for Everyone, Users and Authenticated Users: the groups every other account is in.
bool isEveryone(PSID sid)
{
    for (const WELL_KNOWN_SID_TYPE group :
         {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid}) {
        if (::IsWellKnownSid(sid, group))
            return true;
    }
    return false;
}

/// True when an entry of the access list lets one of those groups change the object.
bool othersMayChange(const ACL* acl)
{
    if (!acl)
        return true; // no access list: everybody may do everything
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(const_cast<ACL*>(acl), i, &entry))
            return true;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kChangeRights) && isEveryone(const_cast<DWORD*>(&allowed->SidStart)))
            return true;
    }
    return false;
}

QString problemOf(const QString& path, const QString& name, bool folder)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return name + QStringLiteral(" kan niet worden gelezen");
    if (bool(attributes & FILE_ATTRIBUTE_DIRECTORY) != folder ||
        (!folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)))
        return name + (folder ? QStringLiteral(" is geen gewone map")
                              : QStringLiteral(" is geen gewoon bestand"));
    // A stick with FAT or exFAT keeps no owners nor access lists: nothing to check there.
    wchar_t volume[MAX_PATH + 1] = {};
    DWORD flags = 0;
    if (::GetVolumePathNameW(native.c_str(), volume, MAX_PATH + 1) &&
        ::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        !(flags & FS_PERSISTENT_ACLS))
        return {};
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
        return name + QStringLiteral(" kan niet worden gelezen");
    const std::vector<char> user = ProcessUser(::GetCurrentProcess());
    QString problem;
    if (!owner || user.empty() ||
        !::EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid))
        problem = name + QStringLiteral(" is niet van u");
    else if (othersMayChange(acl))
        problem = QStringLiteral("anderen mogen ") + name + QStringLiteral(" wijzigen");
    ::LocalFree(descriptor);
    return problem;
}

} // namespace

QString OwnFolder::refusal(const QString& folder, const QString& file)
{
    QString problem = problemOf(folder, QStringLiteral("de map"), true);
    if (problem.isEmpty())
        problem = problemOf(file, QFileInfo(file).fileName(), false);
    return problem;
}
