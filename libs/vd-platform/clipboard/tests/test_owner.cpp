/*
 * Plays another application that owns the CLIPBOARD selection, so that a clipboard reader can be
 * run against a real X server. The constructor takes the selection, then a thread answers requests
 * from a fixed map of target names to bytes, whole or as INCR pieces depending on size and mode.
 * The destructor stops that thread through an eventfd. One thread at a time uses the connection:
 * the constructor's, then run(), then the destructor's after the join.
 */
#include "test_owner.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <list>
#include <stdexcept>

namespace vd_test {

// Returns only once the server confirms the ownership, so a test can read the clipboard straight
// afterwards; requests that arrive before run() starts wait on the connection.
TestOwner::TestOwner(const std::string& display, std::map<std::string, std::vector<std::uint8_t>> targets, Mode mode,
                     std::size_t incr_piece)
    : targets_(std::move(targets)), mode_(mode), piece_(incr_piece) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) throw std::runtime_error("test owner: no display");
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(dpy_, "CLIPBOARD", False);
    XSetSelectionOwner(dpy_, clipboard, window_, CurrentTime);
    XSync(dpy_, False);
    if (XGetSelectionOwner(dpy_, clipboard) != window_) throw std::runtime_error("test owner: not the owner");
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread{[this] { run(); }};
}

// The join comes before the window and the connection go, because run() uses both until it
// returns.
TestOwner::~TestOwner() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
    ::close(stop_fd_);
}

void TestOwner::run() {
    const Atom targets = XInternAtom(dpy_, "TARGETS", False);
    const Atom incr = XInternAtom(dpy_, "INCR", False);
    struct Transfer {
        ::Window requestor;
        Atom property, type;
        // Points into targets_, which run() doesn't change, so it holds for the whole transfer.
        const std::vector<std::uint8_t>* data;
        std::size_t offset;
    };
    std::list<Transfer> transfers;
    for (;;) {
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            // In Silent mode a request is taken off the queue and dropped without a reply, so the
            // requestor runs into its own time-out.
            if (ev.type == SelectionRequest && mode_ != Mode::Silent) {
                const auto& req = ev.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.requestor = req.requestor;
                reply.selection = req.selection;
                reply.target = req.target;
                reply.time = req.time;
                // Stays None for a target that isn't in the map, which tells the requestor it is
                // refused.
                reply.property = None;
                char* name = XGetAtomName(dpy_, req.target);
                auto it = targets_.find(name ? name : "");
                if (name) XFree(name);
                if (req.target == targets) {
                    std::vector<Atom> list{targets};
                    for (const auto& [t, _] : targets_) list.push_back(XInternAtom(dpy_, t.c_str(), False));
                    XChangeProperty(dpy_, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
                    reply.property = req.property;
                } else if (it != targets_.end()) {
                    // IncrStops forces INCR even on data that would fit, so a short value is
                    // enough to test a stall.
                    if (it->second.size() > piece_ || mode_ == Mode::IncrStops) {
                        XSelectInput(dpy_, req.requestor, PropertyChangeMask);
                        long size = static_cast<long>(it->second.size());
                        XChangeProperty(dpy_, req.requestor, req.property, incr, 32, PropModeReplace,
                                        reinterpret_cast<unsigned char*>(&size), 1);
                        transfers.push_back({req.requestor, req.property, req.target, &it->second, 0});
                    } else {
                        XChangeProperty(dpy_, req.requestor, req.property, req.target, 8, PropModeReplace,
                                        it->second.data(), static_cast<int>(it->second.size()));
                    }
                    reply.property = req.property;
                }
                XSendEvent(dpy_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
                for (auto t = transfers.begin(); t != transfers.end(); ++t) {
                    if (t->requestor != ev.xproperty.window || t->property != ev.xproperty.atom) continue;
                    // With a piece_ of 4, ten bytes go out as 4, 4, 2 and then 0; the empty piece
                    // tells the requestor that the transfer is over.
                    const std::size_t n = std::min(piece_, t->data->size() - t->offset);
                    XChangeProperty(dpy_, t->requestor, t->property, t->type, 8, PropModeReplace,
                                    t->data->data() + t->offset, static_cast<int>(n));
                    t->offset += n;
                    // One piece and no more: the transfer stalls.
                    if (n == 0 || mode_ == Mode::IncrStops) transfers.erase(t);
                    break;
                }
            }
        }
        XFlush(dpy_);
        pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        ::poll(fds, 2, 100);
        if (fds[1].revents & POLLIN) return;
    }
}

}  // namespace vd_test
