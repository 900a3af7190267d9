/*
 * Joins one libssh channel to one TCP socket and copies bytes both ways under the session's poll
 * loop. Channel data comes in through callbacks registered in the constructor and is sent straight
 * on while the socket takes it. When the socket falls behind, toSocketBlocked_ leaves later data
 * in libssh's buffer or in pending_ until POLLOUT lets drainToSocket() write it in order. Socket
 * data is read only up to the channel window. A socket EOF becomes a channel EOF, a channel EOF
 * becomes a write shutdown through settle(), and finished() tells the owner when to destroy the
 * forward.
 */
#include "forward.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// One SSH packet's worth; the stack holds it because the callbacks may nest.
constexpr std::size_t ChunkSize = 32768;

} // namespace

// userdata is this, so the static callbacks reach this object. The Forward must stay at one
// address while registered, which the deleted copy operations help ensure.
Forward::Forward(ssh_channel channel, int fd) : channel_(channel), fd_(fd)
{
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &Forward::onChannelData;
    callbacks_.channel_eof_function = &Forward::onChannelEof;
    callbacks_.channel_close_function = &Forward::onChannelClose;
    ssh_callbacks_init(&callbacks_);
    ssh_set_channel_callbacks(channel_, &callbacks_);
}

Forward::~Forward()
{
    // Callbacks are removed before closing, so closing the channel cannot call back into an object
    // being destroyed. The forward owns both the channel and the descriptor.
    ssh_remove_channel_callbacks(channel_, &callbacks_);
    ssh_channel_close(channel_);
    ssh_channel_free(channel_);
    ::close(fd_);
}

short Forward::wantedEvents() const
{
    // Returning 0 lets the loop stop polling a forward that has nothing more to do.
    if (failed_ || finished())
        return 0;
    short events = 0;
    // Reading only while the peer's window has room is the flow control toward the client.
    if (!socketEof_ && !channelClosed_ && ssh_channel_window_size(channel_) > 0)
        events |= POLLIN;
    if (toSocketBlocked_)
        events |= POLLOUT;
    return events;
}

bool Forward::finished() const
{
    // Done once the write side is shut and nothing more can come from the socket. For example,
    // client EOF plus channel EOF passed on means finished.
    return failed_ || (socketShut_ && (socketEof_ || channelClosed_));
}

void Forward::onSocketEvent(int revents)
{
    if (failed_)
        return;
    // POLLERR and POLLHUP also trigger a send, so a broken socket reports its error and sets
    // failed_.
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) && toSocketBlocked_)
        drainToSocket();
    if ((revents & (POLLIN | POLLERR | POLLHUP)) && !socketEof_ && !channelClosed_)
        readSocket();
}

void Forward::settle()
{
    // The shutdown waits until no channel data is still waiting for the socket, so the peer sees
    // EOF only after the last byte.
    if (channelEof_ && !toSocketBlocked_ && !socketShut_ && !failed_) {
        ::shutdown(fd_, SHUT_WR);
        socketShut_ = true;
    }
}

void Forward::readSocket()
{
    const uint32_t window = ssh_channel_window_size(channel_);
    if (window == 0)
        return;
    char buffer[ChunkSize];
    // For example, a window of 1000 bytes reads at most 1000, so the write below never exceeds the
    // window.
    const ssize_t got = ::recv(fd_, buffer, std::min<std::size_t>(window, sizeof buffer), 0);
    if (got < 0) {
        // Would-block and interrupted reads are no error; the next POLLIN retries.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            failed_ = true;
        return;
    }
    // Zero bytes means the client shut its sending side, which is passed on as a channel EOF.
    if (got == 0) {
        socketEof_ = true;
        ssh_channel_send_eof(channel_);
        return;
    }
    // Never more than the window, so the write does not wait for the peer.
    if (ssh_channel_write(channel_, buffer, static_cast<uint32_t>(got)) != got)
        failed_ = true;
}

void Forward::drainToSocket()
{
    std::size_t sent = 0;
    // Bytes left over from earlier go first, so the byte order is kept.
    if (!pending_.empty()) {
        if (!sendSome(pending_.data(), pending_.size(), sent))
            return;
        pending_.erase(0, sent);
        if (!pending_.empty())
            return;
    }
    char buffer[ChunkSize];
    for (;;) {
        // The last argument 0 reads the normal data stream. 0 means the buffer is empty and
        // negative is an error; both end the loop.
        const int got = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        if (!sendSome(buffer, static_cast<std::size_t>(got), sent))
            return;
        if (sent < static_cast<std::size_t>(got)) {
            pending_.assign(buffer + sent, static_cast<std::size_t>(got) - sent);
            return;
        }
    }
    // Reached only when everything is written, so onChannelData may send directly again.
    toSocketBlocked_ = false;
}

bool Forward::sendSome(const char* data, std::size_t size, std::size_t& sent)
{
    sent = 0;
    // MSG_NOSIGNAL avoids SIGPIPE on a closed peer, and MSG_DONTWAIT keeps the poll loop from
    // blocking.
    const ssize_t written = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written >= 0) {
        sent = static_cast<std::size_t>(written);
        return true;
    }
    // Would-block counts as success with nothing sent, so the caller keeps the data.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return true;
    failed_ = true;
    return false;
}

int Forward::onChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr,
                           void* self)
{
    auto* forward = static_cast<Forward*>(self);
    // Stderr data is acknowledged and dropped.
    if (isStderr)
        return static_cast<int>(len);
    // Older bytes wait in pending_ or in the channel: keep the order.
    if (forward->toSocketBlocked_ || forward->failed_)
        return forward->failed_ ? static_cast<int>(len) : 0;
    std::size_t sent = 0;
    if (!forward->sendSome(static_cast<const char*>(data), len, sent))
        return static_cast<int>(len);
    // What the socket did not take stays in the channel's buffer, which holds
    // back the window until drainToSocket() has written it.
    if (sent < len)
        forward->toSocketBlocked_ = true;
    // The return tells libssh how much was consumed. For example, len 5000 with 3000 sent returns
    // 3000, and 2000 stay buffered for drainToSocket().
    return static_cast<int>(sent);
}

void Forward::onChannelEof(ssh_session, ssh_channel, void* self)
{
    static_cast<Forward*>(self)->channelEof_ = true;
}

void Forward::onChannelClose(ssh_session, ssh_channel, void* self)
{
    auto* forward = static_cast<Forward*>(self);
    // A close also counts as EOF, so settle() still shuts the socket's write side.
    forward->channelEof_ = true;
    forward->channelClosed_ = true;
}
