// A second process that pins device keys, for the test of two processes
// pinning at once: loads the pins, waits until the file named by its first
// argument exists, then checks "<prefix>-<n>" for n below its count.
//   vd-cloud-pin-tool <go-file> <prefix> <count>

#include <vd_base/log.hpp>
#include "vd_cloud/store.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    auto pins = vd_cloud::store::load_pins();
    while (!std::filesystem::exists(argv[1])) std::this_thread::sleep_for(std::chrono::milliseconds{1});
    int count = std::stoi(argv[3]);
    for (int n = 0; n < count; ++n) {
        auto id = std::string(argv[2]) + "-" + std::to_string(n);
        auto r = pins.check(id, "key-of-" + id);
        if (!r || *r != vd_cloud::store::PinCheck::Pinned) {
            vd_base::log::error("pin_tool", "pin of {} failed", id);
            return 1;
        }
    }
    return 0;
}
