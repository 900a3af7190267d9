#pragma once

#include <libssh/libssh.h>
#include <netinet/in.h>
#include <optional>
#include <string>

// The school's state folder as the SSH server sees it: password, host keys,
// switches and the workstation addresses it may forward to.
class StateFolder
{
public:
    explicit StateFolder(std::string dir);

    const std::string& dir() const { return dir_; }
    std::string file(const std::string& name) const;

    // The password for rdpuser, without the line end; empty when missing.
    std::string readPassword() const;

    // Loads the ed25519 key stored under name, creating it (mode 0600) when missing.
    // Returns nullptr and sets error when it cannot be read or written.
    ssh_key loadOrCreateHostKey(const std::string& name, std::string& error) const;

    bool hasSwitch(const std::string& name) const;

    // Maps a direct-tcpip target to the address to connect to, or nothing when
    // the target is not allowed: ("localhost"|"127.0.0.1", 80) goes to the web
    // server, (workstation address, 3389) to that workstation.
    std::optional<sockaddr_in> resolveTarget(const std::string& host, int port, int webPort) const;

private:
    bool isWorkstationAddress(const std::string& host) const;

    std::string dir_;
};
