#pragma once
// The files the web views load from the program's own URL scheme. The shell asks a
// PageFiles for paths; the program decides where the bytes come from (the compiled-in
// table in the real program, StaticPageFiles in tests and tools).
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::shell {

struct PageFile {
    std::string bytes;      // served as they are
    std::string mime_type;  // e.g. "text/html"
    // Sent as the Content-Security-Policy header with this file; empty sends none.
    // Providers fill it for every HTML file.
    std::string content_security_policy;
};

class PageFiles {
public:
    virtual ~PageFiles() = default;
    // The file stored under exactly this path ("/index.html"), if any.
    virtual std::optional<PageFile> lookup(std::string_view path) const = 0;
};

// What a request for `path` is answered with: the path itself, else the path with ".html",
// else with "/index.html", else "/index.html". Nothing when even that is missing.
std::optional<PageFile> resolve_page_file(const PageFiles& files, std::string_view path);

// "text/html" for ".html", "text/javascript" for ".js", ... by the file name's ending;
// "application/octet-stream" when it is not one the page uses.
std::string_view mime_type_for_path(std::string_view path);

// Page files held in memory. HTML files get the policy set here.
class StaticPageFiles final : public PageFiles {
public:
    explicit StaticPageFiles(std::string content_security_policy = {})
        : csp_(std::move(content_security_policy)) {}
    // The mime type follows the path's ending unless one is given.
    StaticPageFiles& add(std::string path, std::string bytes, std::string mime_type = {});
    std::optional<PageFile> lookup(std::string_view path) const override;

private:
    std::string csp_;
    std::map<std::string, PageFile, std::less<>> files_;
};

}  // namespace velmor::shell
