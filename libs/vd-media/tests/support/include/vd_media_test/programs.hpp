#pragma once
// Runs the ffmpeg tools that stand on the other side of the video tests: they
// encode test streams with libx264 and decode or describe them as the
// independent judge.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vd_media_test {

struct RunResult {
    int exit_code = -1;  // -1: did not end in time
    std::string output;  // standard output and standard error together
};

RunResult run(std::vector<std::string> argv, std::chrono::seconds timeout = std::chrono::seconds{60});

// Encodes `frames` frames of ffmpeg's lavfi `source` (for example
// "testsrc2=size=320x240:rate=30") with libx264 into an Annex B file; `extra`
// goes before the output name (profile, colour, x264 options). Throws with
// ffmpeg's output when it fails.
std::filesystem::path encode(const std::filesystem::path& out, const std::string& source, int frames,
                             const std::vector<std::string>& extra);

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// Splits an Annex B stream into access units the way a host sends them: a new
// unit starts at an access unit delimiter, or at a parameter set or SEI after a
// slice, or at a slice whose first_mb_in_slice is 0 after a slice.
std::vector<std::vector<std::uint8_t>> access_units(const std::vector<std::uint8_t>& stream);

}  // namespace vd_media_test
