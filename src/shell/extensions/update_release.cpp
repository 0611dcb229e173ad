/*
 * Parses release version strings and the JSON release manifest, orders versions, and checks the
 * version named in a signature's trusted comment. parse_version splits off build metadata and
 * pre-release identifiers, and compare_versions orders the results by the three numbers, then by
 * identifiers. parse_manifest uses parse_version for the manifest's version and picks the artefact
 * entry for a target. check_signed_version requires the signed version to equal the offered one
 * and to be newer than the running one.
 */
#include "shell/extensions/update_release.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace velmor::shell {

namespace {

using Kind = UpdateError::Kind;
using nlohmann::json;

// The empty string is not numeric.
bool numeric(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

std::optional<unsigned long> number(std::string_view s) {
    // Leading zeros are refused: "01" fails, "0" passes.
    if (!numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned long v = 0;
    // from_chars reports an error when the digits overflow unsigned long.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Always yields at least one part: "1..2" gives "1", "", "2", and "" gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

std::optional<std::string> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// "v1.2.3-rc.1+build.5" keeps text "1.2.3-rc.1+build.5", drops "+build.5", takes core "1.2.3" and
// pre-release ["rc", "1"].
std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    Version v;
    v.text = std::string(text);
    // Build metadata is cut first, so it never affects ordering and a '-' inside it is not taken
    // for a pre-release.
    text = text.substr(0, text.find('+'));
    std::string_view core = text.substr(0, text.find('-'));
    const auto parts = split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    // "1.2.3-" yields one empty identifier and is refused.
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                                  std::string_view::npos)
                return std::nullopt;
            v.pre_release.emplace_back(id);
        }
    }
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A pre-release comes before its release.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
        const std::string& x = a.pre_release[i];
        const std::string& y = b.pre_release[i];
        if (x == y) continue;
        const bool xn = numeric(x), yn = numeric(y);
        if (xn && yn) {
            // Numeric identifiers compare by length, then by text, so "9" comes before "10".
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            return x < y ? -1 : 1;
        }
        if (xn != yn) return xn ? -1 : 1;  // numbers sort before words
        // Other identifiers compare by byte value: "alpha" before "beta", and "Z" before "a".
        return x < y ? -1 : 1;
    }
    if (a.pre_release.size() == b.pre_release.size()) return 0;
    // When all shared identifiers are equal, the longer list is greater: "alpha" before "alpha.1".
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

// Chosen at compile time from the architecture being built.
std::string update_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

Result<Release, UpdateError> parse_manifest(std::string_view json_text, std::string_view target) {
    // With exceptions off, a parse error yields a discarded value instead of throwing.
    const json manifest = json::parse(json_text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return fail(UpdateError{Kind::Manifest, "not a JSON object"});
    auto version_text = optional_text(manifest, "version");
    if (!version_text) return fail(UpdateError{Kind::Manifest, "no version"});
    auto version = parse_version(*version_text);
    if (!version) return fail(UpdateError{Kind::Manifest, "invalid version " + *version_text});

    // Without "platforms", url and signature are read from the top level of the manifest itself.
    const json* artefact = &manifest;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        if (!platforms->is_object()) return fail(UpdateError{Kind::Manifest, "platforms is not an object"});
        auto entry = platforms->find(std::string(target));
        if (entry == platforms->end() || !entry->is_object())
            return fail(UpdateError{Kind::Manifest, "no release for " + std::string(target)});
        artefact = &*entry;
    }
    auto url = optional_text(*artefact, "url");
    auto signature = optional_text(*artefact, "signature");
    // An empty string counts as missing.
    if (!url || url->empty()) return fail(UpdateError{Kind::Manifest, "no url"});
    if (!signature || signature->empty()) return fail(UpdateError{Kind::Manifest, "no signature"});
    // notes and pub_date are taken from the top level and become nullopt when absent or not
    // strings.
    return Release{std::move(*version), optional_text(manifest, "notes"), optional_text(manifest, "pub_date"),
                   std::move(*url), std::move(*signature)};
}

// Fields are separated by spaces or tabs: "timestamp:1 version:1.4.0 file:x" yields 1.4.0, and a
// comment with no version field yields nullopt.
std::optional<Version> signed_version(std::string_view trusted_comment) {
    std::optional<Version> found;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        const auto end = std::min(trusted_comment.find_first_of(" \t", at), trusted_comment.size());
        std::string_view field = trusted_comment.substr(at, end - at);
        if (field.substr(0, 8) == "version:") {
            if (found) return std::nullopt;  // two versions name none
            found = parse_version(field.substr(8));
            if (!found) return std::nullopt;
        }
        // Moving past a separator can step beyond the end, which ends the loop; empty fields from
        // doubled separators match nothing.
        at = end + 1;
    }
    return found;
}

Status<UpdateError> check_signed_version(std::string_view trusted_comment, const Version& offered,
                                         const Version& running) {
    auto version = signed_version(trusted_comment);
    if (!version) return fail(UpdateError{Kind::Signature, "the signature names no version"});
    // Equality ignores the text and build metadata, so "v1.2.3" matches "1.2.3+x".
    if (compare_versions(*version, offered) != 0)
        return fail(UpdateError{Kind::Signature,
                                "the signature is for version " + version->text + ", not " + offered.text});
    // The signed version must be strictly newer; an equal version is refused too.
    if (compare_versions(*version, running) <= 0)
        return fail(UpdateError{Kind::Signature,
                                "the signed version " + version->text + " is not newer than " + running.text});
    return {};
}

}  // namespace velmor::shell
