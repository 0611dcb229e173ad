/*
 * Wraps the capture operations as commands that answer JSON text or an error's display text. Reads
 * go through read_capture_png. Deletion checks the path and then asks still_needed before removing
 * anything.
 */
#include "capture/commands.hpp"

#include <openssl/crypto.h>

#include "capture/byte_array_json.hpp"
#include "capture/capture_files.hpp"

namespace velmor::capture {

CommandAnswer capture_screenshot(const AppData& app, bool capture_all) {
    auto response = capture_screens(app, capture_all);
    if (!response) return fail(response.error().display());
    return to_json(*response).dump();
}

Result<std::vector<std::uint8_t>, std::string> read_capture_png(const AppData& app, const std::string& path) {
    auto png = read_capture(app, path);
    if (!png) return fail(png.error().display());
    return std::move(png).value();
}

CommandAnswer read_capture_file(const AppData& app, const std::string& path) {
    auto png = read_capture_png(app, path);
    if (!png) return fail(std::move(png).error());
    // The screenshot in the clear lives no longer than it must, like the key's copies.
    struct Wipe {
        std::vector<std::uint8_t>& bytes;
        ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    } wipe{*png};
    return byte_array_json(*png);
}

CommandAnswer delete_capture(const AppData& app, const std::string& path, const StillNeeded& still_needed) {
    auto file = ensure_app_data_path(app, path);
    if (!file) return fail(file.error().display());
    // still_needed is given the path as the caller wrote it, not the checked file name. An error
    // from that check stops the delete, and the file stays.
    if (still_needed) {
        auto needed = still_needed(path);
        if (!needed) return fail(std::move(needed).error());
        if (*needed) return std::string("null");
    }
    auto deleted = remove_capture(*file);
    if (!deleted) return fail(deleted.error().display());
    return std::string("null");
}

}  // namespace velmor::capture
