#pragma once

#include "forward.h"

#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <list>
#include <memory>
#include <string>

class StateFolder;
class ServerLog;
class LoginCounter;

// What every session shares with the server.
struct ServerContext {
    const StateFolder& state;
    ServerLog& log;
    LoginCounter& logins;
    std::string password;
    int webPort;
    int stopFd; // readable once the server stops
};

// The switches as they stood when the client connected.
struct SessionSwitches {
    bool refuseLogins = false;
    bool dropSessions = false;
};

// One client connection after accept: key exchange, password login for
// rdpuser, then direct-tcpip forwards until the client or the server ends it.
class Session
{
public:
    Session(ssh_session session, const ServerContext& context, SessionSwitches switches,
            std::string peer);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void run();

private:
    static int onPassword(ssh_session, const char* user, const char* password, void* self);
    static int onMessage(ssh_session, ssh_message message, void* self);
    static int onSocketReady(int fd, int revents, void* forward);
    static int onStop(int fd, int revents, void* self);

    bool openForward(ssh_message message);
    void updateForwards();
    void serve();

    ssh_session session_;
    ssh_event event_ = nullptr;
    const ServerContext& context_;
    SessionSwitches switches_;
    std::string peer_;
    ssh_server_callbacks_struct serverCallbacks_{};
    std::list<std::unique_ptr<Forward>> forwards_;
    bool authenticated_ = false;
    bool stopping_ = false;
    bool dropping_ = false;
};
