/*
 * Runs a Python script as a child process and learns from it in two ways: its printed output gives
 * the listening address once, at construction, and a file of JSON lines gives the records. Queries
 * cache nothing. Each reads the file from its start, and waiting repeats that same read.
 */
#include "stand_in_host.hpp"

#include <fstream>
#include <stdexcept>
#include <thread>

namespace vd_e2e {
namespace {

vd_testsupport::Process start_host(const std::filesystem::path& record, std::vector<std::string> options) {
    std::vector<std::string> argv{"/usr/bin/python3", vd_testsupport::source_path("tests/host/host.py").string(),
                                  "--record", record.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    return vd_testsupport::Process::start(argv);
}

}  // namespace

// Members are initialised in declaration order, so the directory exists before the record path is
// built, and the path before the process is given it.
StandInHost::StandInHost(std::vector<std::string> options, std::chrono::milliseconds timeout)
    : record_(dir_.path() / "record.jsonl"), process_(start_host(record_, std::move(options))) {
    const std::string marker = "host: listening on ";
    if (!process_.wait_for_output(marker, timeout))
        throw std::runtime_error("the stand-in host did not start:\n" + process_.output());
    auto text = process_.output();
    text = text.substr(text.find(marker) + marker.size());
    text = text.substr(0, text.find('\n'));
    ip_ = text.substr(0, text.rfind(':'));
    port_ = static_cast<std::uint16_t>(std::stoul(text.substr(text.rfind(':') + 1)));
}

std::string StandInHost::address() const { return ip_ + ":" + std::to_string(port_); }

std::vector<nlohmann::json> StandInHost::records() const {
    std::vector<nlohmann::json> out;
    std::ifstream in{record_};
    std::string line;
    while (std::getline(in, line)) {
        // The host may be writing the last line right now.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

nlohmann::json StandInHost::wait_for_record(const std::function<bool(const nlohmann::json&)>& match,
                                            std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Looks at least once, even with a zero time-out, and a record written before the call counts.
    do {
        for (auto& r : records())
            if (match(r)) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    } while (std::chrono::steady_clock::now() < deadline);
    return nullptr;
}

}  // namespace vd_e2e
