/*
 * Runs ffmpeg tools as child processes and cuts H.264 streams into access units for the tests.
 * encode() relies on run() for the time limit and exit code, and its file can go through
 * read_file() to access_units().
 */
#include "vd_media_test/programs.hpp"

#include <vd_media/h264.hpp>
#include <vd_testsupport/process.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>

namespace vd_media_test {

RunResult run(std::vector<std::string> argv, std::chrono::seconds timeout) {
    auto p = vd_testsupport::Process::start(std::move(argv));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (p.running()) {
        // On a time-out the process is stopped before its output is collected, so the caller still
        // gets what was printed.
        if (std::chrono::steady_clock::now() > deadline) {
            p.stop();
            return {-1, p.output()};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    const int status = p.stop();
    // Death by a signal is reported as in a shell, 128 plus its number: 139 for signal 11.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), p.output()};
}

std::filesystem::path encode(const std::filesystem::path& out, const std::string& source, int frames,
                             const std::vector<std::string>& extra) {
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                  "-f", "lavfi", "-i", source, "-frames:v", std::to_string(frames),
                                  "-c:v", "libx264"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-f", "h264", out.string()});
    auto r = run(argv);
    // This also covers a time-out, which run() reports as -1.
    if (r.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + r.output);
    return out;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

std::vector<std::vector<std::uint8_t>> access_units(const std::vector<std::uint8_t>& stream) {
    namespace h264 = vd_media::h264;
    std::vector<std::vector<std::uint8_t>> units;
    std::vector<std::uint8_t> current;
    bool has_slice = false;
    for (auto nal : h264::split_nals(stream)) {
        const auto type = h264::nal_type(nal);
        const bool slice = type >= 1 && type <= 5;
        // first_mb_in_slice is ue(v) right after the header: 0 is a single '1' bit.
        const bool first_slice = slice && nal.size() > 1 && (nal[1] & 0x80) != 0;
        // A delimiter (9) starts a unit regardless; SEI, SPS and PPS (6 to 8) do so only after a
        // slice. Thus SPS, PPS, SEI and the first picture stay together, and further slices of
        // that picture join them.
        const bool starts_unit = type == 9 || (has_slice && ((type >= 6 && type <= 8) || first_slice));
        // The check for content avoids an empty unit when the stream opens with a delimiter.
        if (starts_unit && !current.empty()) {
            units.push_back(std::move(current));
            current.clear();
            has_slice = false;
        }
        // Each NAL unit gets a four-byte start code, whatever length it had in the stream.
        current.insert(current.end(), {0, 0, 0, 1});
        current.insert(current.end(), nal.begin(), nal.end());
        has_slice = has_slice || slice;
    }
    // No later NAL unit closes the last unit, so it is added here; an empty stream gives no units.
    if (!current.empty()) units.push_back(std::move(current));
    return units;
}

}  // namespace vd_media_test
