#include "config/app_context.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "config/page_files.hpp"

namespace velmor::config {

namespace {

// config/content_security_policy.json, compiled in.
constexpr const char* kPolicyTable =
#include "csp_directives.inc"
    ;

// Public key of the release signatures (minisign, Ed25519). A setting of the build, not a secret.
constexpr const char* kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEVEMTVBMjQ4RkVBMzdEMDYKUldRR2ZhUCtTS0lWN1FFZWtFaUhSdDJXYmd6azBVT25iY0ExTU1TVEFOYTlNSGg1QUdpMzlsOGYK";

std::string host_of(const std::string& url) {
    auto start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    auto end = url.find_first_of(":/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

SemanticVersion parse_version(const std::string& text) {
    SemanticVersion v;
    if (std::sscanf(text.c_str(), "%d.%d.%d", &v.major, &v.minor, &v.patch) != 3)
        throw std::runtime_error("invalid version " + text);
    return v;
}

}  // namespace

std::string content_security_policy(const std::string& web_base, const std::vector<std::string>& script_hashes) {
    // The directives are one table shared with the page's screen tests, so that the page is
    // tried under exactly the policy the shell gives it. Its placeholders name the web host
    // in its three forms and the page's script hashes.
    static const nlohmann::json table = nlohmann::json::parse(kPolicyTable);
    const std::string host = host_of(web_base);
    const std::vector<std::pair<std::string, std::vector<std::string>>> placeholders = {
        {"{web}", {"https://" + host}},
        {"{www}", {"https://www." + host}},
        {"{sub}", {"https://*." + host}},
        {"{script-hashes}", script_hashes},
    };
    std::vector<std::string> parts;
    for (const auto& directive : table) {
        std::vector<std::string> sources;
        for (const auto& source : directive.at(1)) {
            const auto text = source.get<std::string>();
            if (text.empty() || text.front() != '{') {
                sources.push_back(text);
                continue;
            }
            auto found = std::find_if(placeholders.begin(), placeholders.end(), [&](const auto& p) { return p.first == text; });
            if (found == placeholders.end()) throw std::logic_error("unknown policy placeholder " + text);
            sources.insert(sources.end(), found->second.begin(), found->second.end());
        }
        parts.push_back(directive.at(0).get<std::string>() + " " + join(sources, " "));
    }
    return join(parts, "; ");
}

AppContext build_app_context() {
    AppContext c;
    c.product_title = "Velmor Tracker";
    c.version_text = VELMOR_VERSION;
    c.version = parse_version(c.version_text);
    c.identifier = kAppIdentifier;
    c.package_name = "velmor-tracker";
    c.authors = "Velmor";
    c.description = "Velmor desktop time tracker";
    c.web_base = VELMOR_WEB_BASE;
    c.api_base = VELMOR_API_BASE;

    auto& w = c.window.options;
    w.label = "tracker";
    w.title = "Velmor Tracker";
    w.url = "index.html";
    w.width = 400;
    w.height = 720;
    w.min_width = 380;
    w.min_height = 680;
    w.resizable = true;
    w.maximizable = false;
    w.centered = true;
    c.window.maximizable = false;

    std::vector<std::string> hashes;
    for (auto h : script_hashes()) hashes.emplace_back(h);
    c.content_security_policy = content_security_policy(VELMOR_WEB_BASE, hashes);
    c.capabilities = {"tracker-default"};
    c.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/512x512.png"};
    c.extension_settings = {
        {"updater",
         {{"active", true},
          {"endpoints", {"https://" + host_of(VELMOR_WEB_BASE) + "/downloads/tracker/latest.json"}},
          {"pubkey", kUpdaterPublicKey}}},
    };
    c.default_window_icon = draw_app_icon(32);
    return c;
}

}  // namespace velmor::config
