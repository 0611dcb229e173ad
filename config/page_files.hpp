#pragma once
// The page files compiled into the program, each stored as one brotli stream.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor::config {

struct EmbeddedFile {
    std::string_view path;       // "/index.html", "/assets/index-XXXXXXXX.js", ...
    std::string_view mime_type;  // as served
    const unsigned char* brotli;
    std::size_t brotli_size;
    std::size_t size;            // served (decompressed) size
};

std::span<const EmbeddedFile> embedded_files();
// "'sha256-...'" of every script file, for the policy's script-src.
std::span<const std::string_view> script_hashes();

struct ServedFile {
    std::string_view path;
    std::string_view mime_type;
    std::string bytes;
};

// Finds what a request path is answered with: the path itself, else path + ".html",
// else path + "/index.html", else "/index.html"; decompressed.
std::optional<ServedFile> serve_page_file(std::string_view request_path);

}  // namespace velmor::config
