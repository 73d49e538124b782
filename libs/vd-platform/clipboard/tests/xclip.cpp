/*
 * Runs xclip and other programs as child processes on the test's display, passing data through
 * numbered files in a temporary directory. A copy leaves its process running in copiers_, because
 * an X11 owner must stay alive to serve its data; a paste runs to its end and its output file is
 * read back.
 */
#include "xclip.hpp"

#include <vd_testsupport/eventually.hpp>

#include <fstream>
#include <stdexcept>

namespace vd_test {

using namespace std::chrono_literals;

Xclip::Xclip(std::string display, std::function<std::int64_t()> change_number)
    : display_(std::move(display)), change_number_(std::move(change_number)) {}

void Xclip::copy(const std::string& type, const std::vector<std::uint8_t>& data) {
    auto file = dir_.path() / ("in-" + std::to_string(files_++));
    std::ofstream{file, std::ios::binary}.write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    // Read before xclip starts. Taken later, the count could already include the change, and the
    // wait below would run out.
    const auto before = change_number_();
    // -quiet keeps xclip in the foreground, so the test's process group ends it.
    copiers_.push_back(vd_testsupport::Process::start(
        {"xclip", "-selection", "clipboard", "-t", type, "-quiet", "-i", file.string()}, {{"DISPLAY", display_}}));
    if (!vd_testsupport::eventually([&] { return change_number_() > before; })) {
        throw std::runtime_error("xclip did not take the clipboard");
    }
}

std::optional<std::vector<std::uint8_t>> Xclip::output_of(std::vector<std::string> argv) {
    auto file = dir_.path() / ("out-" + std::to_string(files_++));
    std::string cmd;
    // The quotes keep the shell from splitting an argument such as text/plain;charset=utf-8 at the
    // semicolon.
    for (const auto& a : argv) cmd += "'" + a + "' ";
    auto p = vd_testsupport::Process::start({"sh", "-c", cmd + "> '" + file.string() + "'"}, {{"DISPLAY", display_}});
    // A time-out or a non-zero exit gives nullopt, while a program that succeeds and prints
    // nothing gives an empty vector.
    if (!vd_testsupport::eventually([&] { return !p.running(); }, 30s) || p.stop() != 0) return std::nullopt;
    std::ifstream in{file, std::ios::binary};
    return std::vector<std::uint8_t>{std::istreambuf_iterator<char>{in}, {}};
}

std::optional<std::vector<std::uint8_t>> Xclip::paste(const std::string& type) {
    return output_of({"xclip", "-selection", "clipboard", "-o", "-t", type});
}

}  // namespace vd_test
