/*
 * Reads the school's state folder for the SSH server: the rdpuser password, host keys that are
 * created when missing, switch files whose mere existence turns a behaviour on, and the allowed
 * forward targets. Workstation addresses come from the first line of each regular file under
 * "registered" and from the fourth column of inventory.csv. Every lookup goes back to the files,
 * so changes in the folder take effect on the next call.
 */
#include "statefolder.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{

constexpr int WebPort = 80;
constexpr int DesktopPort = 3389;

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text that is all whitespace yields an empty string.
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string firstLine(const fs::path& path)
{
    // A missing or unreadable file yields an empty line.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Only loopback targets: the simulated school lives on 127.0.0.0/8.
std::optional<sockaddr_in> loopbackAddress(const std::string& host, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    if ((ntohl(address.sin_addr.s_addr) >> 24) != 127)
        return std::nullopt;
    return address;
}

} // namespace

StateFolder::StateFolder(std::string dir) : dir_(std::move(dir)) {}

std::string StateFolder::file(const std::string& name) const
{
    return (fs::path(dir_) / name).string();
}

std::string StateFolder::readPassword() const
{
    std::string line = firstLine(file("password"));
    // getline already removes the '\n', so this mainly strips a '\r' left by a file with CRLF line
    // ends.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

ssh_key StateFolder::loadOrCreateHostKey(const std::string& name, std::string& error) const
{
    const std::string path = file(name);
    ssh_key key = nullptr;
    std::error_code ec;
    // A key file that exists but cannot be imported is reported as an error and never replaced by
    // a new key.
    if (fs::exists(path, ec)) {
        if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
            error = "cannot read host key " + path;
            return nullptr;
        }
        return key;
    }
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
        error = "cannot generate a host key";
        return nullptr;
    }
    // Written beside the final name and renamed, so a crash never leaves half a key.
    const std::string temporary = path + ".tmp";
    // A leftover temporary file from an earlier crash is cleared so the export starts fresh.
    fs::remove(temporary, ec);
    if (ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, temporary.c_str()) != SSH_OK ||
        chmod(temporary.c_str(), 0600) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        fs::remove(temporary, ec);
        ssh_key_free(key);
        error = "cannot write host key " + path;
        return nullptr;
    }
    return key;
}

bool StateFolder::hasSwitch(const std::string& name) const
{
    std::error_code ec;
    // Any filesystem error counts as the switch being off.
    return fs::exists(file(name), ec);
}

std::optional<sockaddr_in> StateFolder::resolveTarget(const std::string& host, int port,
                                                      int webPort) const
{
    if (port == WebPort && (host == "localhost" || host == "127.0.0.1"))
        return loopbackAddress("127.0.0.1", webPort);
    if (port == DesktopPort && isWorkstationAddress(host))
        return loopbackAddress(host, DesktopPort);
    return std::nullopt;
}

bool StateFolder::isWorkstationAddress(const std::string& host) const
{
    // Without this check an empty host could match an empty registered file or an empty address
    // column.
    if (host.empty())
        return false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(file("registered"), ec)) {
        if (entry.is_regular_file(ec) && trimmed(firstLine(entry.path())) == host)
            return true;
    }
    // inventory.csv: mac,name,wakeable,address,user,initially_on
    std::ifstream inventory(file("inventory.csv"));
    std::string line;
    while (std::getline(inventory, line)) {
        std::size_t start = 0;
        for (int column = 0; column < 3 && start != std::string::npos; ++column) {
            start = line.find(',', start);
            if (start != std::string::npos)
                ++start;
        }
        if (start == std::string::npos)
            continue;
        const std::size_t end = line.find(',', start);
        // When the address is the last column, there is no closing comma and the rest of the line
        // is taken.
        if (trimmed(line.substr(start, end == std::string::npos ? end : end - start)) == host)
            return true;
    }
    return false;
}
