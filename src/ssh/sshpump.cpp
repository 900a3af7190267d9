/*
 * Moves bytes for one open Link per pump() call. Each direction first flushes what an earlier turn
 * left pending, then reads fresh chunks into the shared scratch buffer. Whatever the destination
 * does not take is copied into that link's own buffer. While such a buffer holds bytes, that
 * direction reads nothing more, so a link buffers at most one chunk per direction. End of file is
 * passed on as a half-close in each direction, and the link is done once both halves are closed,
 * or once the channel is closed and drained.
 */
#include "sshpump.h"

#include <algorithm>

namespace
{

// 256 KiB. Together with ChunksPerTurn, this caps one direction of one link at 2 MiB per turn of
// the loop.
constexpr size_t ChunkSize = 256 * 1024;
// Chunks moved per connection and direction before the others get their turn.
constexpr int ChunksPerTurn = 8;

} // namespace

Link::~Link()
{
    // Link owns both its channel and its socket, so erasing it from the worker's list ends the
    // connection. The channel is closed first when it is still open.
    if (channel) {
        if (!ssh_channel_is_closed(channel))
            ssh_channel_close(channel);
        ssh_channel_free(channel);
    }
    if (fd != NoSocket)
        Sockets::close(fd);
}

short Link::pollEvents() const
{
    short events = 0;
    if (stage == Stage::Open) {
        // POLLIN is requested only when the bytes read have somewhere to go: the client has not
        // ended, nothing still waits for the channel, and the window has room.
        if (!clientEof && !toChannelPending() && ssh_channel_window_size(channel) > 0)
            events |= POLLIN;
        if (toClientPending())
            events |= POLLOUT;
    }
    return events;
}

bool Link::channelHoldsData() const
{
    // ssh_channel_poll sees bytes that libssh has already taken off the session socket, which
    // poll() cannot report. Any nonzero result, an error included, makes the worker turn again at
    // once.
    return stage == Stage::Open && !toClientPending() && !channelEof &&
           ssh_channel_poll(channel, 0) != 0;
}

BytePump::BytePump() : m_scratch(ChunkSize) {}

bool BytePump::pump(Link& link)
{
    // A broken or invalid socket ends the link before any read or write.
    if (link.revents & (POLLERR | POLLNVAL)) {
        link.done = true;
        return false;
    }
    m_moved = false;
    serverToClient(link);
    clientToServer(link);
    // Both half-closes have been passed on, so the connection is over.
    if (link.eofSent && link.shutWr)
        link.done = true;
    else if (ssh_channel_is_closed(link.channel) && !link.toClientPending() &&
             ssh_channel_poll(link.channel, 0) <= 0)
        link.done = true;
    return m_moved;
}

void BytePump::serverToClient(Link& link)
{
    flushToClient(link);
    for (int turn = 0;
         turn < ChunksPerTurn && !link.done && !link.toClientPending() && !link.channelEof;
         ++turn) {
        const int n = ssh_channel_read_nonblocking(link.channel, m_scratch.data(),
                                                   uint32_t(m_scratch.size()), 0);
        if (n > 0) {
            sendToClient(link, m_scratch.data(), size_t(n));
        } else if (n == SSH_EOF || (n == 0 && ssh_channel_is_eof(link.channel))) {
            link.channelEof = true;
        } else if (n == SSH_ERROR) {
            link.done = true;
        } else {
            // Zero without end of file: libssh has nothing more for now.
            break;
        }
    }
    if (link.channelEof && !link.toClientPending() && !link.shutWr && !link.done) {
        // Pass the half-close on: the client may still be sending.
        Sockets::shutdownSend(link.fd);
        link.shutWr = true;
    }
}

void BytePump::clientToServer(Link& link)
{
    flushToChannel(link);
    // POLLHUP also lets reading run, so that a client that hung up is read through to its end of
    // file.
    for (int turn = 0; turn < ChunksPerTurn && !link.done && !link.toChannelPending() &&
                       !link.clientEof && (link.revents & (POLLIN | POLLHUP));
         ++turn) {
        const uint32_t window = ssh_channel_window_size(link.channel);
        // An empty window means the server takes nothing now, and reading would only fill the
        // buffer.
        if (window == 0)
            break;
        const int64_t n =
            Sockets::receive(link.fd, m_scratch.data(), std::min<size_t>(window, ChunkSize));
        if (n > 0) {
            writeToChannel(link, m_scratch.data(), size_t(n));
        } else if (n == 0) {
            link.clientEof = true;
        } else if (Sockets::wouldBlock(Sockets::lastError())) {
            break;
        } else {
            link.done = true;
        }
    }
    // The end of file reaches the server only after every buffered byte has been written.
    if (link.clientEof && !link.toChannelPending() && !link.eofSent && !link.done) {
        ssh_channel_send_eof(link.channel);
        link.eofSent = true;
    }
}

void BytePump::flushToClient(Link& link)
{
    const size_t sent = sendToClient(link, link.toClient.data() + link.toClientPos,
                                     link.toClient.size() - link.toClientPos, false);
    link.toClientPos += sent;
}

size_t BytePump::sendToClient(Link& link, const char* data, size_t size, bool keepRest)
{
    size_t sent = 0;
    while (sent < size) {
        const int64_t n = Sockets::send(link.fd, data + sent, size - sent);
        if (n > 0) {
            sent += size_t(n);
            m_moved = true;
        } else if (n < 0 && Sockets::wouldBlock(Sockets::lastError())) {
            break;
        } else {
            // A zero send or a hard error ends the link, and the unsent bytes are not kept.
            link.done = true;
            return sent;
        }
    }
    // Only what the socket did not take is copied.
    if (keepRest) {
        link.toClient.assign(data + sent, data + size);
        link.toClientPos = 0;
    }
    return sent;
}

void BytePump::flushToChannel(Link& link)
{
    const size_t written = writeToChannel(link, link.toChannel.data() + link.toChannelPos,
                                          link.toChannel.size() - link.toChannelPos, false);
    link.toChannelPos += written;
}

size_t BytePump::writeToChannel(Link& link, const char* data, size_t size, bool keepRest)
{
    size_t written = 0;
    while (written < size) {
        const uint32_t room =
            std::min<uint32_t>(ssh_channel_window_size(link.channel), uint32_t(size - written));
        if (room == 0)
            break;
        const int n = ssh_channel_write(link.channel, data + written, room);
        if (n < 0) {
            link.done = true;
            return written;
        }
        // Zero means the channel takes nothing now, and the rest waits in the buffer.
        if (n == 0)
            break;
        written += size_t(n);
        m_moved = true;
    }
    if (keepRest) {
        link.toChannel.assign(data + written, data + size);
        link.toChannelPos = 0;
    }
    return written;
}
