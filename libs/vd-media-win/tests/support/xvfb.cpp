/*
 * Starts an Xvfb process and learns its display from what the process prints, and keeps already
 * loaded driver libraries mapped for the rest of the process.
 */
#include "xvfb.hpp"

#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vd_media_win_test {

Xvfb::Xvfb() {
    process_.emplace(vd_testsupport::Process::start(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"}));
    // The newline after the digits is required, so a number that has only partly arrived, 9 of 99,
    // is not taken for the display.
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

namespace vd_media_win_test {

void pin_gl_driver() {
    // Names are collected first and opened after the walk, so dlopen does not run while the
    // loader's list is being walked.
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("_dri.so") != std::string::npos || name.find("libLLVM") != std::string::npos) {
                static_cast<std::vector<std::string>*>(out)->push_back(name);
            }
            return 0;
        },
        &names);
    // RTLD_NOLOAD brings in nothing new; it only lets RTLD_NODELETE be set on libraries already
    // resident.
    for (const auto& name : names) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace vd_media_win_test

