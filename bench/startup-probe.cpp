// Starts a program on the X display and watches the display for its first top-level window:
// prints "startup_ms=X rss_kb=Y painted_ms=Z", the time from the start of the process to that
// window being mapped, the process's resident memory once it has settled, and the time to the
// first drawing into the mapped window (its first frame). The program is then ended.
// Nothing in the program is changed or hooked: the X server reports the window, and its
// Damage extension the drawing.
//
// Usage: startup-probe SETTLE_MS PROGRAM [ARGUMENTS...]

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/damage.h>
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

struct Shown {
    Clock::time_point mapped;
    Clock::time_point painted;
};

/// Waits for the first top-level window that is not override-redirect (menus and tool tips
/// are) to be mapped and then drawn into. Each such window gets a damage object when it is
/// created, so no drawing can come before the watching starts. Nullopt when the limit passed
/// or the connection broke.
std::optional<Shown> waitForShownWindow(xcb_connection_t* connection, uint8_t damageEvent,
                                        Clock::time_point limit)
{
    const int fd = xcb_get_file_descriptor(connection);
    std::map<xcb_drawable_t, xcb_damage_damage_t> watched;
    xcb_window_t mappedWindow = XCB_NONE;
    Shown shown;
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (!created->override_redirect) {
                    const xcb_damage_damage_t damage = xcb_generate_id(connection);
                    xcb_damage_create(connection, damage, created->window,
                                      XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    watched[created->window] = damage;
                    xcb_flush(connection);
                }
            } else if (type == XCB_MAP_NOTIFY && mappedWindow == XCB_NONE) {
                const auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (!mapped->override_redirect && watched.count(mapped->window) != 0) {
                    mappedWindow = mapped->window;
                    shown.mapped = Clock::now();
                }
            } else if (type == damageEvent + XCB_DAMAGE_NOTIFY && mappedWindow != XCB_NONE) {
                const auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                if (damaged->drawable == mappedWindow) {
                    shown.painted = Clock::now();
                    std::free(event);
                    return shown;
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection))
            return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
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
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (damage == nullptr || !damage->present) {
        std::fprintf(stderr, "startup-probe: the X server has no Damage extension\n");
        return 2;
    }
    std::free(xcb_damage_query_version_reply(
        connection,
        xcb_damage_query_version(connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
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
    const std::optional<Shown> shown =
        waitForShownWindow(connection, damage->first_event, started + std::chrono::seconds(60));
    if (!shown) {
        end(pid);
        std::fprintf(stderr, "startup-probe: %s showed no window\n", argv[2]);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    const long rss = residentKb(pid);
    end(pid);
    xcb_disconnect(connection);
    const auto ms = [started](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - started).count();
    };
    std::printf("startup_ms=%.1f rss_kb=%ld painted_ms=%.1f\n", ms(shown->mapped), rss,
                ms(shown->painted));
    return rss > 0 ? 0 : 1;
}
