#include "xvfb.hpp"

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

namespace vd_media_win_test {

Xvfb::Xvfb() {
    process_.emplace(vd_testsupport::Process::start(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"}));
    static const std::regex number{R"((^|\n)(\d+)\n)"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch m;
        const std::string out = process_->output();
        if (std::regex_search(out, m, number)) {
            display_ = ":" + m[2].str();
            return;
        }
        if (!process_->running()) throw std::runtime_error("Xvfb ended: " + out);
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    throw std::runtime_error("Xvfb did not start: " + process_->output());
}

}  // namespace vd_media_win_test
