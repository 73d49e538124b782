/*
 * Passes log records to one process-wide sink, or to stderr while no sink is set. A record must
 * pass the maximum level and then the filter, and write checks both before it takes the sink lock.
 * Level, filter and sink live in function-local statics, so they are ready at first use, even from
 * the initializer of another static object.
 */
#include "vd_base/log.hpp"

#include "vd_base/local_time.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace vd_base::log {
namespace {

// Takes exact lower-case names: VD_LOG=debug gives Debug, while DEBUG, like an unset variable,
// gives Info.
Level level_from_env() {
    const char* v = std::getenv("VD_LOG");
    if (v == nullptr) return Level::Info;
    std::string_view s{v};
    if (s == "error") return Level::Error;
    if (s == "warn") return Level::Warn;
    if (s == "debug") return Level::Debug;
    if (s == "trace") return Level::Trace;
    return Level::Info;
}

std::atomic<int>& max_level_storage() {
    static std::atomic<int> level{static_cast<int>(level_from_env())};
    return level;
}

struct SinkSlot {
    std::shared_mutex mutex;
    Sink sink;
};

SinkSlot& slot() {
    static SinkSlot s;
    return s;
}

std::atomic<Filter>& filter_storage() {
    static std::atomic<Filter> filter{nullptr};
    return filter;
}

std::mutex& stderr_mutex() {
    static std::mutex m;
    return m;
}

void stderr_sink(const Record& r) {
    // The text is built before the lock is taken, so other threads wait only for the fwrite.
    std::string text = line(r.message);
    std::lock_guard lock{stderr_mutex()};
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "?";
}

void set_sink(Sink sink) {
    std::unique_lock lock{slot().mutex};
    slot().sink = std::move(sink);
}

void set_max_level(Level level) { max_level_storage().store(static_cast<int>(level), std::memory_order_relaxed); }

Level max_level() { return static_cast<Level>(max_level_storage().load(std::memory_order_relaxed)); }

bool enabled(Level level) { return static_cast<int>(level) <= max_level_storage().load(std::memory_order_relaxed); }

// Relaxed order publishes the pointer alone: data that the filter reads needs its own
// synchronization.
void set_filter(Filter filter) { filter_storage().store(filter, std::memory_order_relaxed); }

bool enabled(Level level, std::string_view target) {
    if (!enabled(level)) return false;
    const Filter f = filter_storage().load(std::memory_order_relaxed);
    return f == nullptr || f(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level, target)) return;
    Record record{level, target, message};
    // Held while the sink runs: several threads may be inside the sink at once, and a sink that
    // calls set_sink would deadlock.
    std::shared_lock lock{slot().mutex};
    if (slot().sink) {
        slot().sink(record);
    } else {
        stderr_sink(record);
    }
}

std::string line(std::string_view message) {
    std::string out;
    // 16 is exactly what gets added: the bracket, 12 characters of time, two characters after it
    // and the newline.
    out.reserve(message.size() + 16);
    out += '[';
    out += format_time_of_day(local_time_of_day());
    out += "] ";
    out += message;
    out += '\n';
    return out;
}

}  // namespace vd_base::log
