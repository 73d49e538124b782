/*
 * Runs a command-line tool as a child process and picks JSON events out of the text it prints. The
 * filter by name and the waits rest on one parser, which goes through the whole output again at
 * each call.
 */
#include "watch.hpp"

#include <sstream>
#include <thread>

namespace vd_e2e {

Watch::Watch(const std::string& address, std::vector<std::string> options, std::vector<std::string> prefix)
    : process_([&] {
          // The prefix has to lead: {"ip", "netns", "exec", "a"} makes "ip" the program and the
          // tool one of its arguments.
          std::vector<std::string> argv = std::move(prefix);
          argv.push_back(VD_SESSION_WATCH);
          argv.push_back(address);
          argv.insert(argv.end(), options.begin(), options.end());
          return vd_testsupport::Process::start(argv, {{"VD_LOG", "debug"}});
      }()) {}

std::vector<nlohmann::json> Watch::events() const {
    std::vector<nlohmann::json> out;
    std::istringstream in{process_.output()};
    for (std::string line; std::getline(in, line);) {
        // Log lines start with their time in brackets; the last line may still be on its way.
        if (!line.starts_with("{")) continue;
        auto j = nlohmann::json::parse(line, nullptr, false);
        // Objects without an "event" key are dropped here, so the lookups by name can index that
        // key.
        if (!j.is_discarded() && j.contains("event")) out.push_back(std::move(j));
    }
    return out;
}

std::vector<nlohmann::json> Watch::events(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (auto& e : events())
        if (e["event"] == name) out.push_back(std::move(e));
    return out;
}

nlohmann::json Watch::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                               std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The search starts from the first event at each call, so waiting twice for one name gives the
    // same event.
    do {
        for (auto& e : events())
            if (match(e)) return e;
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    } while (std::chrono::steady_clock::now() < deadline);
    return nullptr;
}

nlohmann::json Watch::wait_for(const std::string& name, std::chrono::milliseconds timeout) const {
    return wait_for([&](const nlohmann::json& e) { return e["event"] == name; }, timeout);
}

}  // namespace vd_e2e
