/*
 * Resolves a request path against a PageFiles with fallbacks, maps file endings to MIME types, and
 * implements StaticPageFiles. StaticPageFiles is an in-memory map whose HTML entries carry the
 * content policy given at construction.
 */
#include "shell/page_files.hpp"

#include <array>
#include <utility>

namespace velmor::shell {

std::optional<PageFile> resolve_page_file(const PageFiles& files, std::string_view path) {
    const std::string p(path);
    // For example "/about" tries "/about", "/about.html", "/about/index.html", then "/index.html",
    // so any unknown path is answered with the index page.
    for (const std::string& candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")}) {
        if (auto file = files.lookup(candidate)) return file;
    }
    return std::nullopt;
}

std::string_view mime_type_for_path(std::string_view path) {
    struct Row {
        std::string_view ending, mime;
    };
    static constexpr std::array<Row, 12> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain"},
    }};
    for (const Row& row : kTypes) {
        // The first matching ending in table order wins, and the match is case-sensitive:
        // "page.HTML" gets application/octet-stream.
        if (path.size() >= row.ending.size() && path.substr(path.size() - row.ending.size()) == row.ending) {
            return row.mime;
        }
    }
    return "application/octet-stream";
}

StaticPageFiles& StaticPageFiles::add(std::string path, std::string bytes, std::string mime_type) {
    if (mime_type.empty()) mime_type = std::string(mime_type_for_path(path));
    // The policy follows the final MIME type, so a file added with an explicit "text/html" gets it
    // too. Adding the same path again replaces the entry.
    std::string csp = mime_type == "text/html" ? csp_ : std::string();
    files_.insert_or_assign(std::move(path), PageFile{std::move(bytes), std::move(mime_type), std::move(csp)});
    return *this;
}

std::optional<PageFile> StaticPageFiles::lookup(std::string_view path) const {
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    // Returns a copy of the stored file.
    return it->second;
}

}  // namespace velmor::shell
