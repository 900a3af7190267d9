#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <string>

// One direct-tcpip channel joined to one TCP socket. Bytes flow both ways
// without loss; each side's end of data is passed on as a half-close.
//
// The session loop owns the poll registration: it asks wantedEvents() after
// every poll round, calls onSocketEvent() when the socket is ready and drops
// the forward once finished().
class Forward
{
public:
    Forward(ssh_channel channel, int fd);
    ~Forward();
    Forward(const Forward&) = delete;
    Forward& operator=(const Forward&) = delete;

    int fd() const { return fd_; }
    short wantedEvents() const;
    bool finished() const;
    void onSocketEvent(int revents);
    // Passes a received channel EOF on to the socket once all data is written.
    void settle();

    short registeredEvents = 0;

private:
    static int onChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr,
                             void* self);
    static void onChannelEof(ssh_session, ssh_channel, void* self);
    static void onChannelClose(ssh_session, ssh_channel, void* self);

    void readSocket();
    void drainToSocket();
    // Sends what the socket takes; false on a socket error.
    bool sendSome(const char* data, std::size_t size, std::size_t& sent);

    ssh_channel channel_;
    int fd_;
    ssh_channel_callbacks_struct callbacks_{};
    std::string pending_; // read from the channel, not yet taken by the socket

    // Data waits in pending_ or in the channel's buffer until the socket is writable.
    bool toSocketBlocked_ = false;
    bool channelEof_ = false;
    bool channelClosed_ = false;
    bool socketEof_ = false;
    bool socketShut_ = false;
    bool failed_ = false;
};
