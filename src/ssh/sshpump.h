#pragma once

// The SSH worker's byte pump between forwarded sockets and their channels; internal to the
// forward.

#include "sshsocket.h"

#include <cstdint>
#include <libssh/libssh.h>
#include <vector>

/// One forwarded connection: the accepted local socket and its channel.
struct Link {
    enum class Stage { WaitingSession, Opening, Open };

    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link();

    Socket fd = NoSocket;
    uint16_t clientPort = 0;
    Stage stage = Stage::WaitingSession;
    ssh_channel channel = nullptr;
    std::vector<char> toClient; // read from the channel, not yet taken by the socket
    size_t toClientPos = 0;
    std::vector<char> toChannel; // read from the socket, not yet taken by the channel
    size_t toChannelPos = 0;
    bool clientEof = false;
    bool eofSent = false;
    bool channelEof = false;
    bool shutWr = false;
    bool done = false;
    short revents = 0;

    bool toClientPending() const { return toClientPos < toClient.size(); }
    bool toChannelPending() const { return toChannelPos < toChannel.size(); }
    /// The events to poll the local socket for.
    short pollEvents() const;
    /// libssh holds data for the client that poll() would not report.
    bool channelHoldsData() const;
};

/// Moves bytes both ways between the open links' sockets and their channels, without
/// blocking, as far as the sockets and the channel windows take them.
class BytePump
{
public:
    BytePump();

    /// One turn for link, after poll() set its revents; true when bytes moved.
    bool pump(Link& link);

private:
    void serverToClient(Link& link);
    void clientToServer(Link& link);
    void flushToClient(Link& link);
    /// Sends data to the client socket; with keepRest, what it does not take now waits.
    size_t sendToClient(Link& link, const char* data, size_t size, bool keepRest = true);
    void flushToChannel(Link& link);
    /// Writes data to the channel as far as its window allows; with keepRest, the rest waits.
    size_t writeToChannel(Link& link, const char* data, size_t size, bool keepRest = true);

    std::vector<char> m_scratch;
    bool m_moved = false;
};
