// The CLIPBOARD selection over a connection of our own. One thread,
// "vd-clipboard-window", owns the connection and an unmapped window: it
// counts owner changes from XFixes notices, serves our copy to other
// applications (INCR above the server's request size) and runs the callers'
// requests one at a time. A request that waits for another application
// keeps serving ours meanwhile, with a time-out on every reply.

#include "vd_platform/clipboard/clipboard.hpp"

#include <vd_base/channel.hpp>
#include <vd_base/log.hpp>
#include <vd_base/thread.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <thread>

namespace vd_platform::clipboard {

namespace {

constexpr char TARGET[] = "vd_clipboard::win";
using Clock = std::chrono::steady_clock;
// Another application gets this long for each reply (and each INCR piece).
constexpr auto REPLY_TIMEOUT = std::chrono::milliseconds{500};
// A requestor that stops taking INCR pieces is given up after this.
constexpr auto SERVE_TIMEOUT = std::chrono::seconds{5};
// How long the clipboard manager gets to take our copy at exit.
constexpr auto MANAGER_TIMEOUT = std::chrono::seconds{2};

// Errors on windows that went away under us (a requestor that quit) are
// expected on our connections and are not fatal; others go to whoever
// handled them before.
std::mutex handler_mutex;
// Made by the first adopt() and never deleted, so on_x_error() can still look a display up while
// static objects are being destroyed.
std::set<Display*>* our_displays = nullptr;
XErrorHandler previous_handler = nullptr;

// Xlib has one error handler for the whole process, so errors from connections that others opened
// arrive here as well; the set tells them apart. For ours, returning is enough to carry on,
// whereas Xlib's default handler would end the program.
int on_x_error(Display* dpy, XErrorEvent* e) {
    {
        std::lock_guard lock{handler_mutex};
        if (!our_displays || !our_displays->contains(dpy)) {
            return previous_handler ? previous_handler(dpy, e) : 0;
        }
    }
    vd_base::log::debug(TARGET, "clipboard: X error {} on request {}", int{e->error_code}, int{e->request_code});
    return 0;
}

void adopt(Display* dpy) {
    std::lock_guard lock{handler_mutex};
    if (!our_displays) {
        our_displays = new std::set<Display*>;
        // Done once, with the first display: a second call would make on_x_error its own previous
        // handler.
        previous_handler = XSetErrorHandler(on_x_error);
    }
    our_displays->insert(dpy);
}

// Must run before XCloseDisplay(): once closed, the same address could be given to someone else's
// connection, whose errors would then be taken for ours. The handler itself stays installed.
void forget(Display* dpy) {
    std::lock_guard lock{handler_mutex};
    if (our_displays) our_displays->erase(dpy);
}

struct Atoms {
    Atom clipboard, targets, timestamp, incr, atom_pair, utf8, text_plain_utf8, rtf, html, png, bmp, uri_list,
        property, manager, save_targets, null_atom;
};

// The names stand in the order of the members of Atoms, since the result is filled by position:
// names[3], "INCR", becomes incr. A new atom needs the same place in both. False has the server
// create the names it doesn't know yet.
Atoms intern(Display* dpy) {
    std::array<const char*, 16> names{"CLIPBOARD", "TARGETS", "TIMESTAMP", "INCR", "ATOM_PAIR",
                                      "UTF8_STRING", "text/plain;charset=utf-8", "text/rtf", "text/html",
                                      "image/png", "image/bmp", "text/uri-list", "VD_CLIPBOARD_DATA",
                                      "CLIPBOARD_MANAGER", "SAVE_TARGETS", "NULL"};
    std::array<Atom, 16> a{};
    XInternAtoms(dpy, const_cast<char**>(names.data()), static_cast<int>(names.size()), False, a.data());
    return {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]};
}

// One INCR transfer to another application: begun by serve(), moved on by continue_incr(), dropped
// by expire(). The requestor and the property together identify it.
struct Outgoing {
    ::Window requestor;
    Atom property;
    Atom type;
    // Shared with held_data_, so a transfer under way finishes with the bytes it began with, even
    // when a new copy or another owner empties held_data_.
    std::shared_ptr<const Bytes> data;
    std::size_t offset = 0;
    bool finished = false;  // the closing empty piece is out
    // Moved forward with each piece, so it limits the wait for one piece and not the whole
    // transfer.
    Clock::time_point deadline;
};

// Public calls become tasks for the clipboard thread through call(). While that thread runs,
// changes_, held_ and outgoing_ are touched by it alone, which is why they need no lock; callers
// touch just the task queue, wake_fd_ and stop_.
class X11Clipboard final : public SystemClipboard {
public:
    static std::expected<std::shared_ptr<SystemClipboard>, std::string> open(const std::string& display);
    ~X11Clipboard() override;

    std::int64_t change_number() override {
        return call<std::int64_t>([this] {
            // The round trip brings in the notices the server had sent before its answer, and
            // drain() then counts them. Without it, a copy made a moment ago could be missing from
            // the number.
            XSync(dpy_, False);
            drain();
            return changes_;
        });
    }
    std::expected<std::vector<Format>, ReadError> formats() override {
        return call<std::expected<std::vector<Format>, ReadError>>([this] { return read_formats(); });
    }
    std::expected<Bytes, ReadError> fetch(Format format, std::uint64_t limit) override {
        return call<std::expected<Bytes, ReadError>>([this, format, limit] { return read_format(format, limit); });
    }
    std::int64_t own(std::vector<Offer> offers) override {
        return call<std::int64_t>([this, offers = std::move(offers)]() mutable { return take(std::move(offers)); });
    }

private:
    using Task = std::function<void()>;

    // Blocks the caller until the clipboard thread has run body. Calling it from that thread would
    // wait for ever, as a queued task can't start before the current one returns. The sender sits
    // in a shared_ptr because std::function must be able to copy the task.
    template <typename R>
    R call(std::function<R()> body) {
        auto [tx, rx] = vd_base::oneshot::channel<R>();
        auto task = [body = std::move(body), tx = std::make_shared<decltype(tx)>(std::move(tx))]() mutable {
            tx->send(body());
        };
        // Queue first, then wake: the other way round the thread could wake, find no task and go
        // back to sleep.
        tasks_tx_.send(std::move(task));
        wake();
        if (auto r = rx.recv()) return std::move(*r);
        return R{};
    }

    // The eventfd keeps a count, so a wake that comes before the thread reaches poll() isn't lost:
    // the descriptor stays readable until poll_once() reads it.
    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    }

    void run();
    void handle(XEvent& ev);
    void drain();
    // Handles events until one satisfies `wanted` or the deadline passes.
    bool wait_for(const std::function<bool(const XEvent&)>& wanted, Clock::time_point deadline);
    bool poll_once(Clock::time_point deadline, bool with_tasks);

    Time server_time();
    std::int64_t take(std::vector<Offer> offers);
    bool owned() const;
    std::expected<std::vector<Format>, ReadError> read_formats();
    std::expected<Bytes, ReadError> read_format(Format format, std::uint64_t limit);
    std::expected<Bytes, ReadError> convert(Atom target, std::uint64_t limit);
    std::optional<std::pair<Atom, Bytes>> read_property(std::uint64_t limit, bool& too_large);

    void serve(const XSelectionRequestEvent& req);
    void continue_incr(const XPropertyEvent& ev);
    void expire(Clock::time_point now);
    void hand_to_manager();

    std::vector<Atom> atoms_of(Format f) const;
    std::optional<Format> format_of(Atom a) const;
    const Offer* held(Atom target) const;

    Display* dpy_ = nullptr;
    ::Window window_ = 0;
    Atoms a_{};
    // The first event number of the extension; its notices arrive as this plus
    // XFixesSelectionNotify.
    int xfixes_event_ = 0;
    int wake_fd_ = -1;
    // In bytes, while XMaxRequestSize() counts four-byte units: a maximum of 65535 units gives
    // 65535 * 4 - 100 = 262040.
    std::size_t incr_size_ = 0;

    // Notices counted since this connection was opened. It starts at 0 each time, so numbers from
    // two instances can't be compared.
    std::int64_t changes_ = 0;
    std::vector<Offer> held_;  // formats only: their bytes are in held_data_, one for one
    std::vector<std::shared_ptr<const Bytes>> held_data_;
    Time held_time_ = CurrentTime;
    std::list<Outgoing> outgoing_;

    vd_base::Sender<Task> tasks_tx_;
    vd_base::Receiver<Task> tasks_rx_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The window, the atoms and the XFixes subscription are in place before the thread starts; from
// then on the connection is the thread's until the destructor has joined it. An empty display lets
// Xlib read $DISPLAY.
std::expected<std::shared_ptr<SystemClipboard>, std::string> X11Clipboard::open(const std::string& display) {
    XInitThreads();
    Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!dpy) return std::unexpected("can't open the X display " + (display.empty() ? std::string{"$DISPLAY"} : display));
    adopt(dpy);
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(dpy, &event_base, &error_base)) {
        forget(dpy);
        XCloseDisplay(dpy);
        return std::unexpected(std::string{"the X server has no XFixes"});
    }
    auto self = std::shared_ptr<X11Clipboard>(new X11Clipboard);
    self->dpy_ = dpy;
    self->xfixes_event_ = event_base;
    self->a_ = intern(dpy);
    // Pieces stay within a request the server takes without big requests.
    self->incr_size_ = static_cast<std::size_t>(XMaxRequestSize(dpy)) * 4 - 100;
    self->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    XSetWindowAttributes attrs{};
    // PropertyNotify on our own window is what server_time() waits for and how convert() learns of
    // the next INCR piece; without this mask both would time out.
    attrs.event_mask = PropertyChangeMask;
    self->window_ = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                                  CopyFromParent, CWEventMask, &attrs);
    XStoreName(dpy, self->window_, "Vorn Desktop clipboard");
    // Covers an owner that closes its window or its connection as well as a new owner, so the
    // number also advances when the clipboard loses its content that way.
    XFixesSelectSelectionInput(dpy, self->window_, self->a_.clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(dpy, False);
    auto [tx, rx] = vd_base::channel<Task>();
    self->tasks_tx_ = std::move(tx);
    self->tasks_rx_ = std::move(rx);
    // The thread holds no reference of its own: it ends when the last holder lets go.
    X11Clipboard* raw = self.get();
    self->thread_ = vd_base::spawn_thread("vd-clipboard-window", [raw] { raw->run(); });
    return self;
}

// stop_ is set before the wake so that the thread sees it when poll() returns. The join comes
// before anything is closed, since run() may still use the connection to hand our copy to a
// manager, which can hold the destructor up for about MANAGER_TIMEOUT.
X11Clipboard::~X11Clipboard() {
    stop_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    if (dpy_) {
        XDestroyWindow(dpy_, window_);
        forget(dpy_);
        XCloseDisplay(dpy_);
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void X11Clipboard::run() {
    while (!stop_) {
        drain();
        while (auto task = tasks_rx_.try_recv()) (*task)();
        expire(Clock::now());
        // Sleeps for a second at most, and less when a transfer's deadline falls earlier, so that
        // expire() gets to it in time.
        Clock::time_point deadline = Clock::now() + std::chrono::seconds{1};
        for (const auto& o : outgoing_) deadline = std::min(deadline, o.deadline);
        poll_once(deadline, true);
    }
    if (owned()) hand_to_manager();
}

// XPending() is asked before poll() because Xlib may already have read events into its own queue,
// where the socket no longer shows them. The flush sends what is still buffered; without it we
// could sleep waiting for the answer to a request that never left.
bool X11Clipboard::poll_once(Clock::time_point deadline, bool with_tasks) {
    XFlush(dpy_);
    if (XPending(dpy_)) return true;
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The added millisecond makes up for the cut to whole ones: 0.4 ms left becomes 0, then 1, and
    // not a run of polls that return at once. A deadline 5 ms past gives -4, clamped to 0.
    int n = ::poll(fds, with_tasks ? 2 : 1, static_cast<int>(std::clamp<long long>(left + 1, 0, 1000)));
    // Reading sets the count back to zero; otherwise poll() would return at once from then on.
    // While wait_for() runs the descriptor isn't watched, and keeps its count for run().
    if (with_tasks && n > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto r = ::read(wake_fd_, &count, sizeof count);
    }
    return n > 0;
}

void X11Clipboard::drain() {
    while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        handle(ev);
    }
}

// Each event goes through handle() before it is tested, so wanted sees the state already updated;
// take() relies on that for changes_. Tasks stay queued meanwhile, as a second conversion started
// inside the first would use the same window and property. Events behind the match are left for
// later.
bool X11Clipboard::wait_for(const std::function<bool(const XEvent&)>& wanted, Clock::time_point deadline) {
    for (;;) {
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            handle(ev);
            if (wanted(ev)) return true;
        }
        if (Clock::now() >= deadline) return false;
        poll_once(deadline, false);
    }
}

void X11Clipboard::handle(XEvent& ev) {
    // Tested outside the switch because extension event numbers are assigned at run time and can't
    // be case labels.
    if (ev.type == xfixes_event_ + XFixesSelectionNotify) {
        ++changes_;
        return;
    }
    switch (ev.type) {
        case SelectionRequest: serve(ev.xselectionrequest); break;
        case SelectionClear:
            if (ev.xselectionclear.selection == a_.clipboard) {
                held_.clear();
                held_data_.clear();
            }
            break;
        case PropertyNotify:
            // A requestor deletes the property once it has read a piece. Notices of new values,
            // which our own writes cause, must be passed over, or each piece would push out the
            // next one unread.
            if (ev.xproperty.state == PropertyDelete) continue_incr(ev.xproperty);
            break;
        default: break;
    }
}

// The order counts: read_format() tries the atoms from the front. serve() offers them all, so Text
// is listed under two names.
std::vector<Atom> X11Clipboard::atoms_of(Format f) const {
    switch (f) {
        case Format::Text: return {a_.utf8, a_.text_plain_utf8};
        case Format::Rtf: return {a_.rtf};
        case Format::Html: return {a_.html};
        case Format::Png: return {a_.png};
        case Format::Bmp: return {a_.bmp};
        case Format::UriList: return {a_.uri_list};
    }
    return {};
}

// Built on atoms_of() so that the two can't disagree: text/plain;charset=utf-8 gives Text, TARGETS
// gives nullopt. A new Format has to be added to this list as well.
std::optional<Format> X11Clipboard::format_of(Atom a) const {
    for (Format f : {Format::Text, Format::Rtf, Format::Html, Format::Png, Format::Bmp, Format::UriList}) {
        auto atoms = atoms_of(f);
        if (std::find(atoms.begin(), atoms.end(), a) != atoms.end()) return f;
    }
    return std::nullopt;
}

// The pointer goes into held_, and serve() turns it into an index for held_data_, so it must not
// outlive a change of held_. With two offers of one format the first is found, as in
// read_format().
const Offer* X11Clipboard::held(Atom target) const {
    auto f = format_of(target);
    if (!f) return nullptr;
    for (const auto& o : held_) {
        if (o.format == *f) return &o;
    }
    return nullptr;
}

// held_ alone isn't enough: a SelectionClear may still be on its way, so the server is asked too.
// The empty check comes first and spares the round trip when we hold nothing.
bool X11Clipboard::owned() const { return !held_.empty() && XGetSelectionOwner(dpy_, a_.clipboard) == window_; }

Time X11Clipboard::server_time() {
    // A property change on our own window brings the server's time back.
    unsigned char nothing = 0;
    // No bytes are appended, so the content stays as it is, yet the server still sends a notice.
    // If none arrives in time, the result is CurrentTime.
    XChangeProperty(dpy_, window_, a_.timestamp, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
    Time t = CurrentTime;
    wait_for(
        [&](const XEvent& ev) {
            if (ev.type == PropertyNotify && ev.xproperty.window == window_ && ev.xproperty.atom == a_.timestamp) {
                t = ev.xproperty.time;
                return true;
            }
            return false;
        },
        Clock::now() + REPLY_TIMEOUT);
    return t;
}

// Claims the clipboard and gives back the number that stands for our own copy: with changes_ at 7
// and nobody else copying meanwhile, our notice makes it 8, and 8 is returned. An empty list
// leaves the present owner and held_ as they are.
std::int64_t X11Clipboard::take(std::vector<Offer> offers) {
    if (offers.empty()) return changes_;
    const Time t = server_time();
    // Read after server_time(), which handles events itself and may have counted changes made by
    // others.
    const std::int64_t before = changes_;
    held_ = std::move(offers);
    held_data_.clear();
    // The bytes move to where requestors share them; the offers keep only their formats.
    for (auto& o : held_) held_data_.push_back(std::make_shared<const Bytes>(std::move(o.data)));
    held_time_ = t;
    XSetSelectionOwner(dpy_, a_.clipboard, window_, t);
    // XSetSelectionOwner() reports nothing, and the server ignores a claim whose time is earlier
    // than the last change of owner, so the result has to be asked for.
    if (XGetSelectionOwner(dpy_, a_.clipboard) != window_) {
        vd_base::log::warn(TARGET, "clipboard: couldn't take the clipboard");
        held_.clear();
        held_data_.clear();
        XSync(dpy_, False);
        drain();
        return changes_;
    }
    // The number given back includes our own change of owner: the next check
    // must see it as already known.
    wait_for(
        [&](const XEvent& ev) {
            if (ev.type != xfixes_event_ + XFixesSelectionNotify) return false;
            const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
            return n.owner == window_ && changes_ > before;
        },
        Clock::now() + REPLY_TIMEOUT);
    return changes_;
}

std::expected<std::vector<Format>, ReadError> X11Clipboard::read_formats() {
    std::vector<Format> out;
    auto add = [&](Format f) {
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    };
    if (owned()) {
        // Converting the selection to ourselves from this thread would wait on itself.
        for (const auto& o : held_) add(o.format);
        return out;
    }
    auto r = convert(a_.targets, 1 << 20);
    if (!r) {
        // With no owner at all the server replies without a property, which convert() reports as
        // Refused; an empty clipboard thus gives an empty list and not an error.
        if (r.error() == ReadError::Refused) return out;
        return std::unexpected(r.error());
    }
    // Each atom takes a whole long in memory: where long has 8 bytes, 24 bytes are three atoms.
    // Targets without a Format are skipped, and add() drops repeats, so both names for text give
    // Text once.
    const std::size_t n = r->size() / sizeof(long);
    for (std::size_t i = 0; i < n; ++i) {
        long v = 0;
        std::memcpy(&v, r->data() + i * sizeof(long), sizeof(long));
        if (auto f = format_of(static_cast<Atom>(v))) add(*f);
    }
    return out;
}

std::expected<Bytes, ReadError> X11Clipboard::read_format(Format format, std::uint64_t limit) {
    if (owned()) {
        for (std::size_t i = 0; i < held_.size(); ++i) {
            if (held_[i].format != format) continue;
            const Bytes& data = *held_data_[i];
            if (data.size() > limit) return std::unexpected(ReadError::TooLarge);
            return data;
        }
        return std::unexpected(ReadError::Refused);
    }
    std::expected<Bytes, ReadError> last = std::unexpected(ReadError::Refused);
    for (Atom target : atoms_of(format)) {
        last = convert(target, limit);
        // Only a refusal leads on to the next atom. After Busy, another try could cost a further
        // REPLY_TIMEOUT.
        if (last || last.error() != ReadError::Refused) return last;
    }
    return last;
}

// nullopt with too_large unset means that the read itself failed. A missing property is no
// failure: it gives type None and no bytes.
std::optional<std::pair<Atom, Bytes>> X11Clipboard::read_property(std::uint64_t limit, bool& too_large) {
    Bytes out;
    Atom type = None;
    long offset = 0;
    for (;;) {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, window_, a_.property, offset, 1 << 20, False, AnyPropertyType, &type, &format,
                               &count, &after, &data) != Success) {
            return std::nullopt;
        }
        // Format 32 comes back as longs, whatever their width on the wire.
        const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        const std::uint64_t bytes = std::uint64_t{count} * unit;
        // after is what the server still holds past this chunk, so oversized data is turned down
        // on the first chunk, before it is copied: 10 MiB of 8-bit data under a limit of 5 MiB
        // comes as 4 MiB with 6 MiB after, and 4 + 6 > 5.
        if (out.size() + bytes + after > limit) {
            if (data) XFree(data);
            too_large = true;
            return std::nullopt;
        }
        if (data) {
            out.insert(out.end(), data, data + bytes);
            XFree(data);
        }
        if (after == 0 || type == None) break;
        // The offset is in four-byte units whatever the format: a full chunk in format 8 is
        // 4194304 bytes and moves it by 1048576; in format 32 it is 1048576 items, counted as they
        // are.
        offset += static_cast<long>(format == 32 ? count : count * (static_cast<unsigned long>(format) / 8) / 4);
    }
    return std::pair{type, std::move(out)};
}

// Asks the owner to write the selection into a property of our window and reads it there. The one
// property serves each conversion, so they must not overlap; running tasks one by one sees to
// that. Silence ends as Busy, a reply without a property as Refused.
std::expected<Bytes, ReadError> X11Clipboard::convert(Atom target, std::uint64_t limit) {
    XDeleteProperty(dpy_, window_, a_.property);
    XConvertSelection(dpy_, a_.clipboard, target, a_.property, window_, CurrentTime);
    bool answered = false;
    bool refused = false;
    const bool got = wait_for(
        [&](const XEvent& ev) {
            if (ev.type != SelectionNotify || ev.xselection.requestor != window_ ||
                ev.xselection.selection != a_.clipboard) {
                return false;
            }
            answered = true;
            refused = ev.xselection.property == None;
            return true;
        },
        Clock::now() + REPLY_TIMEOUT);
    if (!got || !answered) return std::unexpected(ReadError::Busy);
    if (refused) return std::unexpected(ReadError::Refused);

    bool too_large = false;
    auto prop = read_property(limit, too_large);
    // For an INCR owner this deletion is also the request for the first piece, so it comes before
    // the look at the type.
    XDeleteProperty(dpy_, window_, a_.property);
    if (too_large) return std::unexpected(ReadError::TooLarge);
    if (!prop) return std::unexpected(ReadError::Refused);
    if (prop->first != a_.incr) return std::move(prop->second);

    // INCR: each deletion of the property asks for the next piece; an empty one ends it.
    XFlush(dpy_);
    Bytes out;
    for (;;) {
        // An owner writes the INCR property before it replies, so the notice for that write was
        // used up by the first wait and isn't taken for a piece here.
        const bool piece = wait_for(
            [&](const XEvent& ev) {
                return ev.type == PropertyNotify && ev.xproperty.window == window_ &&
                       ev.xproperty.atom == a_.property && ev.xproperty.state == PropertyNewValue;
            },
            Clock::now() + REPLY_TIMEOUT);
        if (!piece) {
            vd_base::log::warn(TARGET, "clipboard: an incremental transfer stopped after {} bytes; skipped",
                               out.size());
            return std::unexpected(ReadError::Busy);
        }
        bool over = false;
        // out never exceeds limit, as each piece is checked against what is left, so the
        // subtraction can't wrap: with a limit of 100 and 60 bytes in, a piece of 40 passes and
        // one of 41 gives TooLarge.
        auto part = read_property(limit - out.size(), over);
        XDeleteProperty(dpy_, window_, a_.property);
        XFlush(dpy_);
        if (over) return std::unexpected(ReadError::TooLarge);
        if (!part) return std::unexpected(ReadError::Refused);
        if (part->second.empty()) return out;
        out.insert(out.end(), part->second.begin(), part->second.end());
    }
}

// A reply goes out in each case. Its property stays None unless a branch below has written
// something, and None means refusal, so unknown targets and requests that come after we lost the
// clipboard are answered and not left to time out.
void X11Clipboard::serve(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    // Old-style requestors name no property; by convention the target's atom is used in its place.
    const Atom property = req.property == None ? req.target : req.property;
    const bool ours = req.selection == a_.clipboard && !held_.empty() && req.owner == window_;

    if (ours && req.target == a_.targets) {
        std::vector<Atom> list{a_.targets, a_.timestamp};
        for (const auto& o : held_) {
            for (Atom a : atoms_of(o.format)) list.push_back(a);
        }
        XChangeProperty(dpy_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.property = property;
    } else if (ours && req.target == a_.timestamp) {
        long t = static_cast<long>(held_time_);
        XChangeProperty(dpy_, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
        reply.property = property;
    } else if (const Offer* offer = ours ? held(req.target) : nullptr) {
        const auto index = static_cast<std::size_t>(offer - held_.data());
        const auto& data = held_data_[index];
        if (data->size() > incr_size_) {
            // Selected before the property is written, so the deletion that asks for the first
            // piece can't be missed. Event masks are kept per client, so the requestor's own stays
            // as it was.
            XSelectInput(dpy_, req.requestor, PropertyChangeMask);
            long size = static_cast<long>(data->size());
            XChangeProperty(dpy_, req.requestor, property, a_.incr, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            outgoing_.push_back({req.requestor, property, req.target, data, 0, false, Clock::now() + SERVE_TIMEOUT});
        } else {
            XChangeProperty(dpy_, req.requestor, property, req.target, 8, PropModeReplace, data->data(),
                            static_cast<int>(data->size()));
        }
        reply.property = property;
    }
    XSendEvent(dpy_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy_);
}

// The first deletion is that of the INCR property itself. With incr_size_ at 262040, 600000 bytes
// go out as 262040, 262040 and 75920, and the fourth deletion gets the empty piece that ends the
// transfer. Deletions that match no transfer, such as those convert() makes on our window, do
// nothing.
void X11Clipboard::continue_incr(const XPropertyEvent& ev) {
    for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
        if (it->requestor != ev.window || it->property != ev.atom) continue;
        if (it->finished) {
            outgoing_.erase(it);
            return;
        }
        const std::size_t n = std::min(incr_size_, it->data->size() - it->offset);
        XChangeProperty(dpy_, it->requestor, it->property, it->type, 8, PropModeReplace,
                        it->data->data() + it->offset, static_cast<int>(n));
        it->offset += n;
        it->finished = n == 0;
        it->deadline = Clock::now() + SERVE_TIMEOUT;
        XFlush(dpy_);
        if (it->finished) {
            XSelectInput(dpy_, it->requestor, NoEventMask);
            outgoing_.erase(it);
        }
        return;
    }
}

// Without this, a requestor that quit midway would leave its entry, and the bytes it shares, in
// outgoing_ until the end.
void X11Clipboard::expire(Clock::time_point now) {
    std::erase_if(outgoing_, [&](const Outgoing& o) {
        if (o.deadline > now) return false;
        vd_base::log::warn(TARGET, "clipboard: another app stopped taking our copy after {} of {} bytes", o.offset,
                           o.data->size());
        XSelectInput(dpy_, o.requestor, NoEventMask);
        return true;
    });
}

void X11Clipboard::hand_to_manager() {
    // X11 drops a selection with its owner: a clipboard manager keeps our
    // copy after we go, when one runs.
    if (XGetSelectionOwner(dpy_, a_.manager) == None) return;
    // The manager takes the copy by sending ordinary requests for it, which wait_for() serves
    // through handle() while it waits for the final notice.
    XConvertSelection(dpy_, a_.manager, a_.save_targets, None, window_, held_time_);
    wait_for(
        [&](const XEvent& ev) {
            return ev.type == SelectionNotify && ev.xselection.selection == a_.manager &&
                   ev.xselection.requestor == window_;
        },
        Clock::now() + MANAGER_TIMEOUT);
}

}  // namespace

std::expected<std::shared_ptr<SystemClipboard>, std::string> open_x11(const std::string& display) {
    return X11Clipboard::open(display);
}

// Gives callers one connection for as long as somebody holds it; the weak_ptr lets it close with
// the last holder, and the next call opens a new one. display matters only when opening. A failure
// gives nullptr and isn't remembered, so a later call tries again.
std::shared_ptr<SystemClipboard> shared(const std::string& display) {
    static std::mutex mutex;
    static std::weak_ptr<SystemClipboard> current;
    // Held while opening too, so two first callers can't open one each.
    std::lock_guard lock{mutex};
    if (auto c = current.lock()) return c;
    auto opened = open_x11(display);
    if (!opened) {
        vd_base::log::warn(TARGET, "clipboard: {}", opened.error());
        return nullptr;
    }
    current = *opened;
    return *opened;
}

}  // namespace vd_platform::clipboard
