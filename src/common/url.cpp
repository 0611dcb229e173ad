/*
 * Parses absolute URLs with a byte-by-byte state machine whose states follow the WHATWG URL
 * parsing steps, without a base URL, so any input lacking a scheme fails. parse_absolute_url fills
 * a Url's scheme, userinfo, host, port, path segments or opaque path, query and fragment. Hosts go
 * through parse_host, which sends bracketed text to the IPv6 parser, non-special hosts to
 * opaque-host encoding, and special hosts through percent-decoding, IDNA and, when the last label
 * is numeric, the IPv4 parser. Every part is percent-encoded as it is stored, so serialize only
 * joins the parts. Errors are the fixed texts below.
 */
#include "common/url.hpp"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace velmor {
namespace {

constexpr const char* kRelativeWithoutBase = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainChar = "invalid domain character";
constexpr const char* kInvalidIdn = "invalid international domain name";

struct SpecialScheme {
    std::string_view name;
    int default_port;  // -1: none
};
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

const SpecialScheme* find_special(std::string_view scheme) {
    for (const auto& s : kSpecialSchemes)
        if (s.name == scheme) return &s;
    return nullptr;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return lower(c) - 'a' + 10;
}

// Percent-encode sets, decided per byte of the UTF-8 text (every non-ASCII byte is encoded).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Bytes below 0x20 or above 0x7E are encoded in every set, which covers DEL and each byte of a
// multibyte UTF-8 character. The sets differ only in the printable ASCII they add, and space
// passes the range test, so each set except C0Control lists it.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return any(" \"<>`");
        case EncodeSet::Query: return any(" \"#<>");
        case EncodeSet::SpecialQuery: return any(" \"#<>'");
        case EncodeSet::Path: return any(" \"#<>?^`{}");
        case EncodeSet::Userinfo: return any(" \"#<>?^`{}/:;=@[\\]|");
    }
    // Unreachable for the listed sets; an unknown value encodes the byte.
    return true;
}

// Appends to `out` rather than returning, so callers can build one field from many calls. Hex
// digits are uppercase: byte 0xC3 becomes "%C3", and '%' itself is never encoded, so existing
// escapes pass through.
void percent_encode_into(std::string& out, std::string_view text, EncodeSet set) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
}

// Decodes a '%' only when two hex digits follow it; "%4" at the end or "%zz" is copied unchanged.
// The result may hold any byte, including NUL, which the domain check in parse_host then rejects.
std::string percent_decode_bytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool is_forbidden_host_cp(unsigned char c) {
    // The explicit length 17 keeps the leading NUL in the view; built from the literal alone, the
    // view would stop at that NUL and be empty.
    constexpr std::string_view chars{"\0\t\n\r #/:<>?@[\\]^|", 17};
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
}
bool is_forbidden_domain_cp(unsigned char c) {
    // Adds all C0 controls, '%' and DEL to the host set; applied only to special hosts, after
    // IDNA.
    return is_forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ----

// One part of an IPv4 address: decimal, octal with a leading "0", hex with "0x".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    // "0x" or "0X" selects hex, and any other leading "0" selects octal, so "010" is 8 while a
    // lone "0" stays decimal.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // A bare prefix such as "0x" or "00" is the number 0.
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return std::nullopt;
        v = v * radix + d;
        // The clamp stops the value from overflowing on long digit runs while keeping it above
        // 2^32 - 1, so the range checks in parse_ipv4 still reject it.
        if (v > 0xFFFFFFFFFULL) v = 0xFFFFFFFFFULL;  // far enough above any valid value
    }
    return v;
}

// Splits on dots and ignores one trailing empty label, so "example.1." tests "1". True when the
// last label is all digits or parses as an IPv4 number in any radix ("0x1f"); false for "foo", for
// "" and for ".".
bool ends_in_a_number(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (true) {
        std::size_t dot = host.find('.', pos);
        parts.push_back(host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_digit(c);
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (true) {
        std::size_t dot = host.find('.', pos);
        parts.push_back(host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = parse_ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Every part but the last must fit one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((ipv4 >> shift) & 255);
    }
    return out;
}

// ---- IPv6 ----

std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto c = [&](std::size_t k) -> int { return k < in.size() ? static_cast<unsigned char>(in[k]) : -1; };
    // A leading ':' must be part of "::"; a single one fails.
    if (c(p) == ':') {
        if (c(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (c(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (c(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            // The piece index moves one past the gap's start, so "::" always stands for at least
            // one zero piece.
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        // Each piece takes at most four hex digits; a fifth is neither '.', ':' nor the end, so it
        // fails below.
        while (length < 4 && c(p) != -1 && is_hex(static_cast<char>(c(p)))) {
            value = value * 16 + hex_value(static_cast<char>(c(p)));
            ++p;
            ++length;
        }
        if (c(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (c(p) == -1 || !is_digit(static_cast<char>(c(p)))) return std::nullopt;
                while (c(p) != -1 && is_digit(static_cast<char>(c(p)))) {
                    int number = c(p) - '0';
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            // The IPv4 part must end the address.
            break;
        } else if (c(p) == ':') {
            ++p;
            // A ':' ending the text ("1:") fails; only "::" may end it.
            if (c(p) == -1) return std::nullopt;
        } else if (c(p) != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces written after the gap to the end, swapping from the back. For "::1",
    // compress is 1 and piece is 2, so one swap moves address[1] to address[7]. Without a gap,
    // exactly eight pieces are required.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    // When the run starts after index 0, the previous piece already wrote its ':', so one more
    // gives "::", and ignore0 then skips the run's zeros. Pieces are lowercase hex without leading
    // zeros: [1,0,0,0,0,0,0,1] becomes "[1::1]", and [1,0,0,0,0,0,0,0] becomes "[1::]".
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string h;
        unsigned v = address[i];
        do {
            h.insert(h.begin(), hex[v & 15]);
            v >>= 4;
        } while (v);
        out += h;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// ---- hosts ----

Result<std::string, std::string> domain_to_ascii(const std::string& domain) {
    // Pure ASCII with no label starting "xn--" is only lowercased and never reaches libidn2.
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    bool punycode_label = false;
    if (ascii) {
        std::string low;
        for (char c : domain) low += lower(c);
        punycode_label = low.rfind("xn--", 0) == 0 || low.find(".xn--") != std::string::npos;
        if (!punycode_label) return low;
    }
    char* out = nullptr;
    // Everything else goes through libidn2 with nontransitional processing, the input normalised
    // to NFC first. owned frees the output on every path, and a failure or an empty result is an
    // invalid domain name.
    int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    std::unique_ptr<char, decltype(&idn2_free)> owned(out, &idn2_free);
    if (rc != IDN2_OK || !out || !*out) return fail(std::string(kInvalidIdn));
    std::string result(out);
    for (char& c : result) c = lower(c);
    return result;
}

// Text in brackets must end with ']' and hold a valid IPv6 address; "[]" fails because no pieces
// are read.
Result<std::string, std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return fail(std::string(kInvalidIpv6));
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return fail(std::string(kInvalidIpv6));
        return *v6;
    }
    // A non-special host is opaque: a forbidden character fails, and otherwise only controls and
    // non-ASCII bytes are encoded, with no lowercasing and no IPv4 handling.
    if (!special) {
        for (char c : input)
            if (is_forbidden_host_cp(static_cast<unsigned char>(c))) return fail(std::string(kInvalidDomainChar));
        std::string out;
        percent_encode_into(out, input, EncodeSet::C0Control);
        return out;
    }
    // A special host is percent-decoded before the checks, so "%41" counts as 'A' and an encoded
    // forbidden byte is still caught. A numeric last label makes it an IPv4 address or an error:
    // "foo.1" fails as an invalid IPv4 address rather than being taken as a domain.
    std::string domain = percent_decode_bytes(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return fail(std::move(ascii).error());
    for (char c : *ascii)
        if (is_forbidden_domain_cp(static_cast<unsigned char>(c))) return fail(std::string(kInvalidDomainChar));
    if (ends_in_a_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return fail(std::string(kInvalidIpv4));
        return *v4;
    }
    return std::move(ascii).value();
}

// ---- path helpers ----

bool is_windows_drive_letter(std::string_view s, bool normalized_only) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// Dot segments are recognised when percent-encoded as well, case-insensitively.
bool is_single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
    std::string low;
    for (char c : s) low += lower(c);
    return low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e";
}

// A file URL whose only segment is a normalised drive letter keeps it, so ".." never climbs above
// "C:"; an empty path stays empty.
void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_windows_drive_letter(url.path[0], true)) return;
    if (!url.path.empty()) url.path.pop_back();
}

enum class State {
    SchemeStart, Scheme, NoScheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority,
    Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

}  // namespace

bool Url::special() const { return find_special(scheme) != nullptr; }

// "127.foo" is not loopback, because its last label is not numeric.
bool Url::loopback_host() const {
    if (!host) return false;
    // Hosts are serialised: an IPv4 address is always four decimal parts by now.
    return *host == "localhost" || *host == "[::1]" || (ends_in_a_number(*host) && host->rfind("127.", 0) == 0);
}

bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

Result<Url, std::string> parse_absolute_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go, and so does every tab and newline.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string in;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') in += c;

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const int n = static_cast<int>(in.size());
    // at() gives -1 for any index outside the input, so reading one past the end, as
    // remaining_starts_with does, is defined.
    auto at = [&](int k) -> int { return (k >= 0 && k < n) ? static_cast<unsigned char>(in[k]) : -1; };
    auto remaining_starts_with = [&](int k, char ch) { return at(k + 1) == static_cast<unsigned char>(ch); };

    // The loop runs up to p == n, so the current state sees the end of the input (-1) once; --p
    // makes the next iteration read the same byte again in the new state.
    for (int p = 0; p <= n; ++p) {
        const int c = at(p);  // -1 is the end of the input
        const bool special = url.special();
        switch (state) {
            case State::SchemeStart:
                if (c != -1 && is_alpha(static_cast<char>(c))) {
                    buffer += lower(static_cast<char>(c));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    --p;
                }
                break;
            case State::Scheme:
                if (c != -1 && (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '+' ||
                                c == '-' || c == '.')) {
                    buffer += lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme = buffer;
                    buffer.clear();
                    // After the colon, file and the other special schemes go to their own states;
                    // a non-special scheme followed by '/' may have an authority, and otherwise
                    // the rest is an opaque path such as "mailto:x".
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with(p, '/')) {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        url.opaque_path = std::string();
                        state = State::OpaquePath;
                    }
                } else {
                    buffer.clear();
                    state = State::NoScheme;
                    // p = -1 restarts at byte 0 in NoScheme, which fails at once, so every input
                    // without a scheme ends with the same error.
                    p = -1;
                }
                break;
            case State::NoScheme:
                return fail(std::string(kRelativeWithoutBase));
            // Expects "//"; otherwise the byte is read again, and IgnoreSlashes skips any run of
            // '/' and '\', so "http:/a" and "http:\\a" reach the same authority.
            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining_starts_with(p, '/')) ++p;
                else --p;
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::Authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        std::string_view one(&b, 1);
                        percent_encode_into(password_token_seen ? url.password : url.username, one,
                                            EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail(std::string(kEmptyHost));
                    // Rewinds by the buffer size plus one so that, after the loop's ++p, the Host
                    // state reads the host bytes again from their first byte.
                    p -= static_cast<int>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Host:
                // A ':' inside brackets is part of an IPv6 address, not the start of a port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail(std::string(kEmptyHost));
                    auto host = parse_host(buffer, special);
                    if (!host) return fail(std::move(host).error());
                    url.host = std::move(host).value();
                    buffer.clear();
                    state = State::Port;
                } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --p;
                    if (special && buffer.empty()) return fail(std::string(kEmptyHost));
                    auto host = parse_host(buffer, special);
                    if (!host) return fail(std::move(host).error());
                    url.host = std::move(host).value();
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Port:
                if (c != -1 && is_digit(static_cast<char>(c))) {
                    buffer += static_cast<char>(c);
                    if (buffer.size() > 5 && std::strtol(buffer.c_str(), nullptr, 10) > 65535)
                        return fail(std::string(kInvalidPort));
                } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (!buffer.empty()) {
                        long port = std::strtol(buffer.c_str(), nullptr, 10);
                        if (port > 65535) return fail(std::string(kInvalidPort));
                        const SpecialScheme* s = find_special(url.scheme);
                        if (s && s->default_port == port) url.port.reset();
                        else url.port = static_cast<int>(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return fail(std::string(kInvalidPort));
                }
                break;
            case State::File:
                // A file URL always gets a host, empty unless FileHost parses one.
                url.scheme = "file";
                url.host = std::string();
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileHost:
                if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(buffer, false)) {
                        // The drive letter is the path's first segment, not a host.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host = std::string();
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer, true);
                        if (!host) return fail(std::move(host).error());
                        // "localhost" becomes the empty host.
                        url.host = *host == "localhost" ? std::string() : std::move(host).value();
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::PathStart:
                // A special URL always has a path, and its first slash is consumed here; a
                // non-special one that ends here keeps an empty path.
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != -1) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;
            case State::Path:
                if (c == -1 || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    bool slash = c == '/' || (special && c == '\\');
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        // Only the first segment of a file URL is normalised, "C|" becoming "C:".
                        if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer, false))
                            buffer[1] = ':';
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    char ch = static_cast<char>(c);
                    // Bytes are encoded one at a time with the Path set.
                    percent_encode_into(buffer, std::string_view(&ch, 1), EncodeSet::Path);
                }
                break;
            case State::OpaquePath:
                if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != -1) {
                    char ch = static_cast<char>(c);
                    // An opaque path encodes only controls and non-ASCII bytes.
                    percent_encode_into(*url.opaque_path, std::string_view(&ch, 1), EncodeSet::C0Control);
                }
                break;
            case State::Query:
                if (c == '#' || c == -1) {
                    // The query is collected raw and encoded once at '#' or the end; special
                    // schemes also encode the apostrophe.
                    percent_encode_into(*url.query, buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Fragment:
                if (c != -1) {
                    char ch = static_cast<char>(c);
                    percent_encode_into(*url.fragment, std::string_view(&ch, 1), EncodeSet::Fragment);
                }
                break;
        }
    }
    return url;
}

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // Userinfo is written only when either part is non-empty, and the ':' only with a
        // password.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    if (opaque_path) {
        out += *opaque_path;
    } else {
        // Without a host, a path whose first segment is empty would start with "//" and read back
        // as an authority; "/." prevents that, so path ["", "x"] gives "scheme:/.//x".
        if (!host && path.size() > 1 && path[0].empty()) out += "/.";
        for (const auto& segment : path) out += "/" + segment;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

void Url::append_query_pairs(const FormPairs& pairs) {
    std::string encoded = form_urlencoded_serialize(pairs);
    // An empty encoding leaves the query as it is, absent or not; an absent or empty query is
    // replaced, and any other is extended after an '&'.
    if (encoded.empty()) return;
    if (!query || query->empty()) query = encoded;
    else *query += "&" + encoded;
}

}  // namespace velmor
