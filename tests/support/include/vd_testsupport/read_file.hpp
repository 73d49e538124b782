#pragma once
// A whole file as text, for tests that look at what a program wrote (its
// log, its settings); empty when the file is not there.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vd_testsupport {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in{path};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace vd_testsupport
