#pragma once

#include <QString>
#include <memory>
#include <optional>

/// The predefined root keys of the Windows registry.
enum class RootKey {
    ClassesRoot,
    CurrentUser,
    LocalMachine,
    Users,
    PerformanceData,
    CurrentConfig,
    DynData
};

/// Where registry values are really written. On Windows this is the registry API;
/// the Linux backend has no registry keys at all, so opening any key fails and
/// nothing is ever written (the two values only matter to Windows programs).
class RegistryBackend
{
public:
    virtual ~RegistryBackend() = default;
    /// Opens an existing key for writing and sets a REG_DWORD value in it.
    /// False when the key does not exist or cannot be written; the key is never created.
    virtual bool setDWord(RootKey root, const QString& subKey, const QString& valueName,
                          quint32 value) = 0;
};

std::unique_ptr<RegistryBackend> createRegistryBackend();

struct KeyPath {
    QString rootName;
    QString subKey;
};

class Registry
{
public:
    explicit Registry(RegistryBackend& backend) : m_backend(backend) {}

    /// True only when the value was set. Shows nothing on failure.
    bool SetDWordValue(const QString& keyPath, const QString& valueName, quint32 value);

    /// Refuses (nullopt) a path that ends with "\" or does not begin with "HKEY_".
    static std::optional<KeyPath> ParseKeyPath(const QString& keyPath);
    /// The exact, case-sensitive root names; any other name gives nullopt.
    static std::optional<RootKey> RootKeyFromName(const QString& rootName);

private:
    RegistryBackend& m_backend;
};
