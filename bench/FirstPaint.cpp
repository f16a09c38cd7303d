#include "FirstPaint.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <set>
#include <sys/uio.h>
#include <vector>

namespace {

// The two requests of the DAMAGE extension this needs, sent as the protocol defines them
// (no client library of the extension is needed for two requests).
xcb_extension_t damageExtension = {"DAMAGE", 0};
constexpr uint8_t kQueryVersion = 0;
constexpr uint8_t kCreate = 1;
constexpr uint8_t kReportRawRectangles = 0;

unsigned sendDamageRequest(xcb_connection_t *c, uint8_t opcode, bool reply, void *body,
                           std::size_t size) {
    const xcb_protocol_request_t request = {2, &damageExtension, opcode,
                                            static_cast<uint8_t>(!reply)};
    iovec parts[4];
    parts[2].iov_base = body;
    parts[2].iov_len = size;
    parts[3].iov_base = nullptr;
    parts[3].iov_len = -size & 3;
    return xcb_send_request(c, reply ? int{XCB_REQUEST_CHECKED} : 0, parts + 2, &request);
}

xcb_atom_t atom(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
}

// A CARDINAL property of one value, or -1.
long cardinal(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property) {
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_ANY, 0, 1), nullptr);
    long v = -1;
    if (r && xcb_get_property_value_length(r) >= 4)
        v = *static_cast<const uint32_t *>(xcb_get_property_value(r));
    std::free(r);
    return v;
}

} // namespace

struct FirstPaintWatch::State {
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    uint8_t damageEvent = 0;
    bool ok = false;
    xcb_atom_t wmPid = 0, wmCheck = 0;
};

FirstPaintWatch::FirstPaintWatch(const std::string &display) : s_(std::make_unique<State>()) {
    s_->c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(s_->c))
        return;
    xcb_connection_t *c = s_->c;
    s_->root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &damageExtension);
    if (!ext || !ext->present)
        return;
    s_->damageEvent = ext->first_event;
    struct {
        uint8_t major, minor;
        uint16_t length;
        uint32_t clientMajor, clientMinor;
    } version = {0, 0, 0, 1, 1};
    xcb_generic_error_t *error = nullptr;
    void *reply = xcb_wait_for_reply(
        c, sendDamageRequest(c, kQueryVersion, true, &version, sizeof version), &error);
    const bool answered = reply && !error;
    std::free(reply);
    std::free(error);
    if (!answered)
        return;
    s_->wmPid = atom(c, "_NET_WM_PID");
    s_->wmCheck = atom(c, "_NET_SUPPORTING_WM_CHECK");
    // Every top-level window made from now on is announced to this client.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, s_->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    s_->ok = true;
}

FirstPaintWatch::~FirstPaintWatch() {
    if (s_->c)
        xcb_disconnect(s_->c);
}

bool FirstPaintWatch::ok() const {
    return s_->ok;
}

bool FirstPaintWatch::windowManagerRunning() {
    return cardinal(s_->c, s_->root, s_->wmCheck) > 0;
}

void FirstPaintWatch::forget() {
    // A round trip: every event the server sent before it is in.
    std::free(xcb_get_input_focus_reply(s_->c, xcb_get_input_focus(s_->c), nullptr));
    while (xcb_generic_event_t *e = xcb_poll_for_event(s_->c))
        std::free(e);
}

FirstPaintWatch::Times FirstPaintWatch::wait(pid_t pid, Clock::time_point t0, double timeout,
                                             const std::function<bool()> &stop) {
    Times t;
    xcb_connection_t *c = s_->c;
    const auto since = [t0] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    std::set<xcb_window_t> watched;
    xcb_window_t shown = 0;
    // Pixels of the shown window drawn so far, at its size then: a program that resizes its
    // window after mapping it has to draw it again.
    std::vector<uint8_t> drawn;
    std::size_t left = 0;
    int width = 0, height = 0;
    const auto cover = [&](const xcb_rectangle_t &a, const xcb_rectangle_t &g) {
        if (g.width != width || g.height != height) {
            width = g.width;
            height = g.height;
            drawn.assign(static_cast<std::size_t>(width) * height, 0);
            left = drawn.size();
        }
        for (int y = std::max<int>(a.y, 0); y < std::min(a.y + a.height, height); ++y)
            for (int x = std::max<int>(a.x, 0); x < std::min(a.x + a.width, width); ++x) {
                uint8_t &p = drawn[static_cast<std::size_t>(y) * width + x];
                left -= p == 0;
                p = 1;
            }
        return left == 0;
    };
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (since() < timeout && !stop()) {
        xcb_generic_event_t *e = xcb_poll_for_event(c);
        if (!e) {
            if (xcb_connection_has_error(c))
                break;
            ::poll(&fd, 1, 10);
            continue;
        }
        const uint8_t type = e->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto *ev = reinterpret_cast<xcb_create_notify_event_t *>(e);
            if (ev->parent == s_->root && watched.insert(ev->window).second) {
                // Before the program can map it: mapping goes through the window manager.
                struct {
                    uint8_t major, minor;
                    uint16_t length;
                    uint32_t damage, drawable;
                    uint8_t level, pad[3];
                } create = {0, 0, 0, xcb_generate_id(c), ev->window, kReportRawRectangles, {}};
                sendDamageRequest(c, kCreate, false, &create, sizeof create);
                const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(c, ev->window, XCB_CW_EVENT_MASK, &mask);
                xcb_flush(c);
            }
        } else if (type == XCB_MAP_NOTIFY) {
            const auto *ev = reinterpret_cast<xcb_map_notify_event_t *>(e);
            if (!shown && watched.count(ev->window) &&
                cardinal(c, ev->window, s_->wmPid) == static_cast<long>(pid)) {
                shown = ev->window;
                t.mapped = since();
            }
        } else if (type == s_->damageEvent) {
            // DamageNotify: drawable at 4, area at 16 and the drawable's geometry at 24.
            const char *bytes = reinterpret_cast<const char *>(e);
            xcb_window_t drawable;
            xcb_rectangle_t area, geometry;
            std::memcpy(&drawable, bytes + 4, sizeof drawable);
            std::memcpy(&area, bytes + 16, sizeof area);
            std::memcpy(&geometry, bytes + 24, sizeof geometry);
            // Painted once all of the window has been drawn since it was mapped: a program may
            // draw a few pixels, or resize its window, before its first full frame.
            if (shown && drawable == shown && cover(area, geometry)) {
                t.painted = since();
                std::free(e);
                break;
            }
        }
        std::free(e);
    }
    return t;
}
