/*
 * Both kinds of channel keep one state behind a mutex, shared by the two ends, where each end
 * notes that it has gone. A send stores its value under the lock and then wakes the receiver. A
 * receive looks for a value first and reports disconnection only when there is none, so values
 * sent before the last sender left still arrive. Ends come in connected pairs from channel(); a
 * default-constructed or moved-from end has no state and tests false.
 */
#pragma once
// Channels between threads: an unbounded multi-producer, single-consumer
// queue that knows when the other side has gone, and a one-shot channel for a
// single answer. Threads meet only through these and small shared handles.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

namespace vd_base {

// Empty means a value may still come. Disconnected is final, because a new sender can only be
// copied from a live one.
enum class TryRecvError { Empty, Disconnected };
enum class RecvTimeoutError { Timeout, Disconnected };

namespace detail {

// The mutex guards every other field; the condition variable is notified for a new value and when
// the last sender goes.
template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    // Starts at 1 for the sender that channel() makes, whose private constructor does not count
    // itself.
    int senders = 1;
    bool receiver_alive = true;
};

}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { add_ref(); }
    // The count moves along with the pointer: the source is left null, so its destructor releases
    // nothing.
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        // Without this test, assigning a sender to itself would release its state and then copy
        // the null pointer left behind.
        if (this != &other) {
            release();
            state_ = other.state_;
            add_ref();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver has gone (the value is dropped) or this sender is empty.
    bool send(T value) const {
        if (!state_) return false;
        {
            // The check and the push share one lock, so close() can't come between them and leave
            // a value in a queue nobody reads.
            std::lock_guard lock{state_->mutex};
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        // Notified after unlocking, so the woken thread needn't wait for the mutex. One wake is
        // enough, as there is a single consumer.
        state_->ready.notify_one();
        return true;
    }

    // Only a snapshot: the receiver may go right after, so the result of send() is what counts.
    bool is_connected() const {
        if (!state_) return false;
        std::lock_guard lock{state_->mutex};
        return state_->receiver_alive;
    }

    explicit operator bool() const { return state_ != nullptr; }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    void add_ref() {
        if (!state_) return;
        std::lock_guard lock{state_->mutex};
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        bool last = false;
        {
            // Counted down under the lock, so a receiver can't test the count, miss the change and
            // then sleep through the notification. Just one sender sees it reach 0.
            std::lock_guard lock{state_->mutex};
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Blocks until a value arrives; nothing once every sender has gone and the queue is empty.
    std::optional<T> recv() {
        std::unique_lock lock{state_->mutex};
        // Ends on a value or on the last sender leaving; the condition is tested again after each
        // wake, so a spurious one does no harm.
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop_locked();
    }

    std::expected<T, TryRecvError> try_recv() {
        std::lock_guard lock{state_->mutex};
        // The value comes before the state of the senders: after two sends and the sender's end,
        // two calls return values and the third Disconnected.
        if (auto v = pop_locked()) return std::move(*v);
        return std::unexpected(state_->senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty);
    }

    template <typename Rep, typename Period>
    std::expected<T, RecvTimeoutError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }

    // A deadline already past still yields a value that is waiting, so a loop can keep one
    // deadline over many calls.
    std::expected<T, RecvTimeoutError> recv_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock{state_->mutex};
        state_->ready.wait_until(lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (auto v = pop_locked()) return std::move(*v);
        return std::unexpected(state_->senders == 0 ? RecvTimeoutError::Disconnected : RecvTimeoutError::Timeout);
    }

    // Senders see the channel as disconnected from now on; queued values are dropped.
    void close() {
        if (!state_) return;
        // Declared outside the lock so that the values are destroyed after it is released. A value
        // holding a sender of this same channel would otherwise lock the mutex again in its
        // destructor and hang.
        std::deque<T> dropped;
        {
            std::lock_guard lock{state_->mutex};
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    explicit operator bool() const { return state_ != nullptr; }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    // The caller must hold the mutex.
    std::optional<T> pop_locked() {
        if (state_->queue.empty()) return std::nullopt;
        T v = std::move(state_->queue.front());
        state_->queue.pop_front();
        return v;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>{state}, Receiver<T>{state}};
}

namespace oneshot {

namespace detail {
// A sent value stays here until it is taken, even after the sender has gone.
template <typename T>
struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Receiver;

// Sends at most one value; dropping it unsent disconnects the receiver.
template <typename T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
        if (this != &o) {
            drop();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    ~Sender() { drop(); }

    // False when the receiver has gone or a value was already sent.
    bool send(T value) {
        if (!state_) return false;
        bool ok = false;
        {
            std::lock_guard lock{state_->mutex};
            if (state_->receiver_alive) {
                state_->value = std::move(value);
                ok = true;
            }
            // Cleared after a successful send too: the sender is used up either way. The value is
            // set under the same lock, so the receiver never sees the flag fall without it.
            state_->sender_alive = false;
        }
        state_->ready.notify_all();
        // Without a state, a second send() returns false and the destructor has nothing left to
        // disconnect.
        state_.reset();
        return ok;
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
    void drop() {
        if (!state_) return;
        {
            std::lock_guard lock{state_->mutex};
            state_->sender_alive = false;
        }
        state_->ready.notify_all();
        state_.reset();
    }
    std::shared_ptr<detail::State<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    // No notification is needed, since a sender never waits. The state outlives the lock, because
    // members are destroyed after the destructor's body.
    ~Receiver() {
        if (!state_) return;
        std::lock_guard lock{state_->mutex};
        state_->receiver_alive = false;
    }

    // The value, or nothing when the sender went away without sending.
    std::optional<T> recv() {
        std::unique_lock lock{state_->mutex};
        // Once the value has been taken the sender counts as gone, so a second call returns
        // nothing at once instead of blocking.
        state_->ready.wait(lock, [&] { return state_->value.has_value() || !state_->sender_alive; });
        return take_locked();
    }

    template <typename Rep, typename Period>
    std::expected<T, RecvTimeoutError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock{state_->mutex};
        state_->ready.wait_for(lock, timeout, [&] { return state_->value.has_value() || !state_->sender_alive; });
        // The value must be looked for first: sending also clears sender_alive, so testing the
        // flag first would report an answer as Disconnected.
        if (auto v = take_locked()) return std::move(*v);
        return std::unexpected(state_->sender_alive ? RecvTimeoutError::Timeout : RecvTimeoutError::Disconnected);
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
    std::optional<T> take_locked() {
        if (!state_->value) return std::nullopt;
        std::optional<T> v = std::move(state_->value);
        // Moving out of an optional leaves it engaged, so without the reset a second call would
        // hand out a moved-from value.
        state_->value.reset();
        return v;
    }
    std::shared_ptr<detail::State<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto s = std::make_shared<detail::State<T>>();
    return {Sender<T>{s}, Receiver<T>{s}};
}

}  // namespace oneshot
}  // namespace vd_base
