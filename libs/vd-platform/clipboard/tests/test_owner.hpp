#pragma once
// A CLIPBOARD owner of the test's, for what xclip cannot do: several types
// at once, an owner that never answers, an INCR transfer that stops.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace vd_test {

class TestOwner {
public:
    enum class Mode { Serve, Silent, IncrStops };

    // Owns the clipboard of `display` once the constructor returns.
    TestOwner(const std::string& display, std::map<std::string, std::vector<std::uint8_t>> targets, Mode mode,
              std::size_t incr_piece = 65536);
    ~TestOwner();
    TestOwner(const TestOwner&) = delete;
    TestOwner& operator=(const TestOwner&) = delete;

private:
    void run();
    Display* dpy_ = nullptr;
    unsigned long window_ = 0;
    std::map<std::string, std::vector<std::uint8_t>> targets_;
    Mode mode_;
    std::size_t piece_;
    int stop_fd_ = -1;
    std::thread thread_;
};

}  // namespace vd_test
