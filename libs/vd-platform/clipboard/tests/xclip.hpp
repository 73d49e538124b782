#pragma once
// xclip as the other application on a test's X server: it copies (and
// keeps the clipboard until the test ends) and pastes.

#include <vd_testsupport/process.hpp>
#include <vd_testsupport/temp_dir.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vd_test {

class Xclip {
public:
    // `change_number` is the clipboard's count of owner changes, to wait on.
    Xclip(std::string display, std::function<std::int64_t()> change_number);

    // Copies `data` as `type`; returns once xclip owns the clipboard. Throws when it does not.
    void copy(const std::string& type, const std::vector<std::uint8_t>& data);
    // What a paste of `type` gives; nothing when xclip fails.
    std::optional<std::vector<std::uint8_t>> paste(const std::string& type);
    // Any other program's standard output, run on the display.
    std::optional<std::vector<std::uint8_t>> output_of(std::vector<std::string> argv);

private:
    std::string display_;
    std::function<std::int64_t()> change_number_;
    vd_testsupport::TempDir dir_{"vd-xclip"};
    std::vector<vd_testsupport::Process> copiers_;
    int files_ = 0;
};

}  // namespace vd_test
