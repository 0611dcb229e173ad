#pragma once
// The JSON release manifest at the updater's endpoint, and the versions in it.
//
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-01-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
//
// The artefact of this machine's target is taken from "platforms"; a manifest without
// "platforms" names it at the top with "url" and "signature". The signature is the
// minisign signature file of the artefact, or Base64 of it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/extensions/update_error.hpp"

namespace velmor::shell {

// A semantic version: major.minor.patch, an optional pre-release after "-", build
// metadata after "+" (ignored in comparisons). A leading "v" is accepted.
struct Version {
    unsigned long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;
    std::string text;  // as written, without the leading "v"
};

std::optional<Version> parse_version(std::string_view text);
// <0, 0 or >0 by semantic-version precedence.
int compare_versions(const Version& a, const Version& b);

struct Release {
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

// "linux-x86_64", "linux-aarch64", ...: the manifest's name for this build's machine.
std::string update_target();

Result<Release, UpdateError> parse_manifest(std::string_view json_text, std::string_view target);

// The version that a release signature's trusted comment names in its "version:" field.
// The comment is fields separated by tabs or spaces, as minisign writes them
// ("timestamp:1767225600\tfile:velmor-tracker-1.2.0\tversion:1.2.0"). The manifest is not
// signed, so only this tells which release a signature is for: without it an old signed
// build could be offered under a new version number.
std::optional<Version> signed_version(std::string_view trusted_comment);

// Holds when the signed version is the one the manifest offers and newer than `running`.
// The signature's trusted comment must have been verified already.
Status<UpdateError> check_signed_version(std::string_view trusted_comment, const Version& offered,
                                         const Version& running);

}  // namespace velmor::shell
