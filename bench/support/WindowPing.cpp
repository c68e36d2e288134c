/*
 * Measures how long a window's event thread stays silent by sending it timestamped pings and
 * matching the echoes that come back through the root window. findWindow() uses a short-lived
 * connection of its own, while a Pinger keeps one open and hands it to a worker thread once the
 * setup is done. That thread sends and receives, and the caller reads figures through report(), so
 * a mutex guards what both touch. An answered ping that was late becomes a span; one still open is
 * judged afresh at each report.
 */
#include "WindowPing.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace windowping {

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Creates the atom if the server lacks it, and waits for the reply. XCB_ATOM_NONE stands for a
// failed request; the reply is malloc'ed memory that the caller must free.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The property's 32-bit values (a window list, a pid).
std::vector<uint32_t> cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
{
    std::vector<uint32_t> values;
    // The length limit counts 32-bit units, so up to 65536 values are read. A missing property
    // comes back with format 0 and leaves the list empty.
    xcb_get_property_reply_t* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1 << 16), nullptr);
    if (r && r->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(r));
        // The value length is in bytes: 12 bytes are three values.
        values.assign(data, data + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return values;
}

std::string title(xcb_connection_t* c, xcb_window_t w, xcb_atom_t netName, xcb_atom_t utf8)
{
    std::string text;
    // The UTF-8 name wins; the older WM_NAME is read only when that one is missing or empty, and
    // only if its type is STRING.
    for (const auto& [property, type] : {std::pair{netName, utf8}, std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 4096), nullptr);
        if (r && xcb_get_property_value_length(r) > 0)
            text.assign(static_cast<const char*>(xcb_get_property_value(r)), size_t(xcb_get_property_value_length(r)));
        std::free(r);
        if (!text.empty())
            break;
    }
    return text;
}

} // namespace

uint32_t findWindow(int pid, const std::string& titlePart, double timeoutSeconds)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect() never returns null, so failure shows only here, and even a failed connection
    // has to be disconnected to free it.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return 0;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t wmPid = atom(c, "_NET_WM_PID");
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const auto until = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    uint32_t found = 0;
    while (!found) {
        // The list is read anew on each pass. A window that closes in between yields no pid and is
        // passed over.
        for (const uint32_t w : cardinals(c, root, clientList, XCB_ATOM_WINDOW)) {
            const std::vector<uint32_t> p = cardinals(c, w, wmPid, XCB_ATOM_CARDINAL);
            if (p.empty() || int(p.front()) != pid)
                continue;
            if (titlePart.empty() || title(c, w, netName, utf8).find(titlePart) != std::string::npos) {
                found = w;
                break;
            }
        }
        // The deadline is tested after a full pass, so a timeout of 0 still looks once.
        if (found || Clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    xcb_disconnect(c);
    return found;
}

// The fields above the mutex are set before the thread starts and only read afterwards. Those from
// origin to late are shared and need the lock. A null connection means the constructor failed and
// no thread exists.
struct Pinger::State {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    xcb_window_t target = 0;
    xcb_atom_t protocols = 0;
    xcb_atom_t ping = 0;
    int perSecond = 20;
    double threshold = 0.1;
    uint32_t serverTimeAtStart = 0;
    Clock::time_point start;

    std::mutex mutex;
    Clock::time_point origin;      // start or last reset
    std::map<uint32_t, Clock::time_point> pending; // by the ping's timestamp
    int sent = 0;
    int answered = 0;
    double longest = 0;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> late; // merged spans
    std::atomic<bool> stopping{false};
    std::thread thread;

    // Joins a span to the last one when they overlap or touch: 1.00-1.30 s and 1.05-1.32 s become
    // 1.00-1.32 s. Only the last span is compared, so spans have to come in order of their
    // beginning.
    void addLate(Clock::time_point from, Clock::time_point to, std::vector<std::pair<Clock::time_point, Clock::time_point>>& spans) const
    {
        if (!spans.empty() && from <= spans.back().second) {
            spans.back().second = std::max(spans.back().second, to);
            return;
        }
        spans.emplace_back(from, to);
    }

    // The server's clock, read from a property change on a window of our own,
    // so that the pings carry real server times as a window manager's do.
    uint32_t serverTime()
    {
        const xcb_window_t w = xcb_generate_id(c);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        // Appending zero bytes changes nothing, yet the server still sends a PropertyNotify
        // carrying its current time.
        xcb_change_property(c, XCB_PROP_MODE_APPEND, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(c);
        uint32_t time = 0;
        // Events before the notify, such as the creation of this window seen through the root, are
        // dropped. A broken connection returns null and leaves the time at 0. This must run before
        // the thread starts, or the two would take each other's events.
        while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
            const bool done = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            if (done)
                time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
            std::free(e);
            if (done)
                break;
        }
        xcb_destroy_window(c, w);
        xcb_flush(c);
        return time;
    }

    void sendPing()
    {
        const auto now = Clock::now();
        // Milliseconds since the start are added to the server time read then: 5000000 and 0.25 s
        // give 5000250.
        auto stamp = uint32_t(serverTimeAtStart + uint32_t(secondsBetween(start, now) * 1000.0));
        {
            std::lock_guard lock(mutex);
            // The stamp is the key that finds the ping again, so two pings within one millisecond
            // must not share it.
            while (pending.count(stamp))
                ++stamp;
            pending.emplace(stamp, now);
            ++sent;
        }
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = target;
        ev.type = protocols;
        ev.data.data32[0] = ping;
        ev.data.data32[1] = stamp;
        ev.data.data32[2] = target;
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_flush(c);
    }

    void answer(const xcb_client_message_event_t* ev)
    {
        // Answers for other windows reach the root too; the third word tells whose they are.
        if (ev->type != protocols || ev->data.data32[0] != ping || ev->data.data32[2] != target)
            return;
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        const auto it = pending.find(ev->data.data32[1]);
        if (it == pending.end())
            return; // someone else's ping (the window manager's)
        const double rtt = secondsBetween(it->second, now);
        ++answered;
        // A ping sent before the last reset counts as answered but adds no time to the new
        // segment, so a segment can show more answers than pings sent.
        if (it->second >= origin) {
            longest = std::max(longest, rtt);
            if (rtt > threshold)
                addLate(it->second, now, late);
        }
        pending.erase(it);
    }

    void run()
    {
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / perSecond));
        auto next = Clock::now();
        const int fd = xcb_get_file_descriptor(c);
        while (!stopping.load()) {
            auto now = Clock::now();
            if (now >= next) {
                sendPing();
                // Stepping from the planned time keeps the rate from drifting. After a delay the
                // missed pings are skipped: at 20 a second, waking 180 ms late sends one ping and
                // plans the next 50 ms on, not a burst.
                next += period;
                if (next < now)
                    next = now + period;
            }
            pollfd p{fd, POLLIN, 0};
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            // The upper bound lets the loop notice stopping within about 50 ms; the lower one
            // matters because poll() takes a negative timeout as endless.
            poll(&p, 1, int(std::clamp<long long>(wait, 0, 50)));
            // The queue is emptied each time, since poll() sees only the socket and not events xcb
            // has already read from it.
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE)
                    answer(reinterpret_cast<xcb_client_message_event_t*>(e));
                std::free(e);
            }
            if (xcb_connection_has_error(c))
                break;
        }
    }

    Report report(bool reset)
    {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        Report r;
        r.thresholdSeconds = threshold;
        r.sent = sent;
        r.answered = answered;
        r.longestSeconds = longest;
        auto spans = late;
        // A ping still unanswered is a stall that lasts until now.
        for (const auto& [stamp, sentAt] : pending) {
            // A ping older than the reset is counted from the reset only: sent 0.3 s before it and
            // looked at 0.2 s after, it has waited 0.2 s.
            const auto from = std::max(sentAt, origin);
            const double waited = secondsBetween(from, now);
            r.longestSeconds = std::max(r.longestSeconds, waited);
            if (waited > threshold) {
                spans.emplace_back(from, now);
                break; // the oldest one covers the rest
            }
        }
        // addLate() needs this order, and a span still open may begin before one already closed.
        std::sort(spans.begin(), spans.end());
        std::vector<std::pair<Clock::time_point, Clock::time_point>> merged;
        for (const auto& [from, to] : spans)
            addLate(from, to, merged);
        for (const auto& [from, to] : merged)
            r.stalls.push_back(Stall{secondsBetween(origin, from), secondsBetween(from, to)});
        // Pending pings stay, so a stall that is under way goes on into the next segment.
        if (reset) {
            origin = now;
            sent = answered = 0;
            longest = 0;
            late.clear();
        }
        return r;
    }
};

Pinger::Pinger(uint32_t window, int perSecond, double thresholdSeconds)
    : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(s.c)) {
        xcb_disconnect(s.c);
        s.c = nullptr;
        return;
    }
    s.root = xcb_setup_roots_iterator(xcb_get_setup(s.c)).data->root;
    s.target = window;
    s.perSecond = std::max(1, perSecond);
    s.threshold = thresholdSeconds;
    s.protocols = atom(s.c, "WM_PROTOCOLS");
    s.ping = atom(s.c, "_NET_WM_PING");
    // The answer goes to the root window with the window manager's redirect
    // mask and a notify mask (the toolkit picks structure notices); a client
    // that asks for both notices on the root receives it.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Selected before the thread starts, so that no answer to the first ping is missed.
    xcb_change_window_attributes(s.c, s.root, XCB_CW_EVENT_MASK, &mask);
    s.serverTimeAtStart = s.serverTime();
    s.start = Clock::now();
    s.origin = s.start;
    s.thread = std::thread([&s] { s.run(); });
}

// The thread has to be joined before the connection is closed, because run() uses it until its
// last turn.
Pinger::~Pinger()
{
    stop();
    if (m_state->c)
        xcb_disconnect(m_state->c);
}

bool Pinger::running() const
{
    return m_state->c != nullptr;
}

Report Pinger::take(bool reset)
{
    return m_state->c ? m_state->report(reset) : Report{};
}

// Can be called again, as the destructor does: the thread is joined once, and later calls only
// report anew, with unanswered pings having waited longer.
Report Pinger::stop()
{
    if (!m_state->c)
        return {};
    m_state->stopping = true;
    if (m_state->thread.joinable())
        m_state->thread.join();
    return m_state->report(false);
}

std::string describe(const Report& report)
{
    char line[200];
    std::snprintf(line, sizeof line, "sent %d answered %d longest %.0f ms, %zu stalls over %.0f ms", report.sent,
                  report.answered, report.longestSeconds * 1000, report.stalls.size(), report.thresholdSeconds * 1000);
    std::string text = line;
    for (const Stall& s : report.stalls) {
        std::snprintf(line, sizeof line, "\n  stall %.0f ms at %.2f s", s.seconds * 1000, s.beganSeconds);
        text += line;
    }
    return text;
}

} // namespace windowping
