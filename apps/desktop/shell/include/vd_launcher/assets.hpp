#pragma once
// The page's files, built into the program: each one Brotli-compressed at
// build time and decompressed when the web view asks for it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vd_launcher::shell {

struct Asset {
    std::string_view path;  // "index.html", "assets/app.js"
    std::string_view mime;
    const unsigned char* data;  // Brotli
    std::size_t size;
    std::size_t original_size;
};

using AssetTable = std::span<const Asset>;

// The launcher page's files: the built page, or the shell's placeholder in a
// build without one (the vd-launcher-page-assets library).
AssetTable page_assets();

// The file's bytes, or none when the path is not in the table (or its bytes
// do not decompress to their recorded size).
std::optional<std::string> open_asset(AssetTable table, std::string_view path, std::string_view* mime = nullptr);

}  // namespace vd_launcher::shell
