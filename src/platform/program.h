#pragma once

#include <QString>
#include <cstdint>
#include <memory>

/// The program itself: its version, its folders and the one-instance-per-user rule.
namespace Program
{

constexpr int VersionMajor = 2;
constexpr int VersionMinor = 8;

/// File name of the running executable.
QString executableName();

/// Folder of the running executable.
QString executableFolder();

/// Where settings.ini, MyPlaces and the other files live, and why a portable copy's own
/// folder was passed over.
struct DataFolder {
    QString path;
    QString notice; // "" or one Dutch line naming the folder that was not used
};

/// The environment variable WERKPLEKPOORT_HOME wins; otherwise
/// dataFolderFor(executableFolder()).
DataFolder dataFolder();

/// The executable's folder when a settings.ini lies there (a portable copy) and both are the
/// user's own, else userDataFolder(), which is created private when missing. A settings.ini
/// that is not the user's own is named in the notice.
DataFolder dataFolderFor(const QString& exeFolder);

/// The user's own folder for the program: Linux $XDG_CONFIG_HOME/Zelvo/Werkplekpoort,
/// Windows %APPDATA%\Zelvo\Werkplekpoort.
QString userDataFolder();

} // namespace Program

/// Held for the lifetime of the first instance of a user. Linux: an flock() on a file in the
/// user's runtime folder; Windows: a named mutex of the user's session. The system releases
/// either when the process dies, so a crashed instance never leaves it stuck.
class InstanceLock
{
public:
    ~InstanceLock();
    /// nullptr when another instance of this user holds the lock.
    static std::unique_ptr<InstanceLock> acquire();

private:
    explicit InstanceLock(std::intptr_t handle) : m_handle(handle) {}
    /// Linux: the lock file's descriptor; Windows: the mutex's handle; -1: none.
    std::intptr_t m_handle;
};
