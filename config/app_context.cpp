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

std::vector<std::uint8_t> draw_app_icon(int size) {
    // Drawn on a 32-unit grid and scaled; each pixel takes 4 x 4 samples for smooth edges.
    const double s = size / 32.0;
    auto rounded_rect_inside = [](double x, double y, double x0, double y0, double x1, double y1, double r) {
        const double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r && x >= x0 && x <= x1 && y >= y0 && y <= y1;
    };
    // One half of the chain: a rounded ring open towards the middle.
    auto link_half = [&](double x, double y, double x0, double x1, bool open_right) {
        const bool outer = rounded_rect_inside(x, y, x0, 11, x1, 21, 5);
        const bool inner = rounded_rect_inside(x, y, x0 + 2.5, 13.5, x1 - 2.5, 18.5, 2.5);
        const bool gap = open_right ? x > x1 - 3 && y > 13.5 && y < 18.5 : x < x0 + 3 && y > 13.5 && y < 18.5;
        return outer && !inner && !gap;
    };
    std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4, 0);
    for (int py = 0; py < size; ++py) {
        for (int pxl = 0; pxl < size; ++pxl) {
            int square = 0, white = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double x = (pxl + (sx + 0.5) / 4) / s, y = (py + (sy + 0.5) / 4) / s;
                    if (!rounded_rect_inside(x, y, 0, 0, 32, 32, 6.5)) continue;
                    ++square;
                    const bool bar = x >= 12 && x <= 20 && y >= 14.75 && y <= 17.25;
                    if (link_half(x, y, 4, 15.5, true) || link_half(x, y, 16.5, 28, false) || bar) ++white;
                }
            }
            auto* p = &px[(static_cast<std::size_t>(py) * size + pxl) * 4];
            if (square == 0) continue;
            const double w = white / double(square);
            p[0] = static_cast<std::uint8_t>(std::lround(0x4f + (255 - 0x4f) * w));
            p[1] = static_cast<std::uint8_t>(std::lround(0x46 + (255 - 0x46) * w));
            p[2] = static_cast<std::uint8_t>(std::lround(0xe5 + (255 - 0xe5) * w));
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * square / 16));
        }
    }
    return px;
}

AppContext build_app_context() {
    AppContext c;
    c.product_title = "Velmor Tracker";
    c.version_text = VELMOR_VERSION;
    c.version = parse_version(c.version_text);
    c.identifier = shell::kAppIdentifier;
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
