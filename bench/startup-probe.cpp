// Starts a program on the X display and watches the display for its first top-level window:
// prints "startup_ms=X rss_kb=Y", the time from the start of the process to that window being
// mapped, and the process's resident memory once it has settled. The program is then ended.
// Nothing in the program is changed or hooked: the X server reports the window.
//
// Usage: startup-probe SETTLE_MS PROGRAM [ARGUMENTS...]

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace
{

using Clock = std::chrono::steady_clock;

long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

void end(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

/// Waits for the first MapNotify of a window that is not override-redirect (menus and tool
/// tips are). False when the limit passed or the connection broke.
bool waitForMappedWindow(xcb_connection_t* connection, Clock::time_point limit)
{
    const int fd = xcb_get_file_descriptor(connection);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const bool mapped =
                (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
            std::free(event);
            if (mapped)
                return true;
        }
        if (xcb_connection_has_error(connection))
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd readable{fd, POLLIN, 0};
        ::poll(&readable, 1, int(left));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup-probe SETTLE_MS PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const int settleMs = std::atoi(argv[1]);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "startup-probe: no X display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie =
        xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        std::free(error);
        std::fprintf(stderr, "startup-probe: cannot watch the root window\n");
        return 2;
    }

    const auto started = Clock::now();
    pid_t pid = 0;
    if (const int rc = ::posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ); rc != 0) {
        std::fprintf(stderr, "startup-probe: cannot start %s: %s\n", argv[2], std::strerror(rc));
        return 2;
    }
    const bool shown = waitForMappedWindow(connection, started + std::chrono::seconds(60));
    const auto mappedAt = Clock::now();
    if (!shown) {
        end(pid);
        std::fprintf(stderr, "startup-probe: %s showed no window\n", argv[2]);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    const long rss = residentKb(pid);
    end(pid);
    xcb_disconnect(connection);
    std::printf("startup_ms=%.1f rss_kb=%ld\n",
                std::chrono::duration<double, std::milli>(mappedAt - started).count(), rss);
    return rss > 0 ? 0 : 1;
}
