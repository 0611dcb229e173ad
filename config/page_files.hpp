#pragma once
// The page files compiled into the program, each stored as one brotli stream.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/page_files.hpp"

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

// The page files as the shell serves them: decompressed, each HTML file with `policy`.
std::shared_ptr<const shell::PageFiles> embedded_page_files(std::string policy);

}  // namespace velmor::config
