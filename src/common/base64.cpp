#include "common/base64.hpp"

#include <array>

namespace velmor {

namespace {
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> v{};
    for (auto& x : v) x = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kStandard[i])] = static_cast<std::int8_t>(i);
    return v;
}
constexpr auto kValues = make_values();
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kStandard[(n >> 18) & 63];
        out += kStandard[(n >> 12) & 63];
        out += kStandard[(n >> 6) & 63];
        out += kStandard[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = bytes[i] << 16;
        out += kStandard[(n >> 18) & 63];
        out += kStandard[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kStandard[(n >> 18) & 63];
        out += kStandard[(n >> 12) & 63];
        out += kStandard[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t q = 0; q < text.size(); q += 4) {
        const bool last = q + 4 == text.size();
        const std::size_t data_chars = last ? 4 - pad : 4;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            n <<= 6;
            if (k >= data_chars) continue;  // padding, checked by position above
            const std::int8_t v = kValues[static_cast<unsigned char>(text[q + k])];
            if (v < 0) return std::nullopt;  // "=" inside the text lands here too
            n |= static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (data_chars >= 3) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (data_chars == 4) out.push_back(static_cast<std::uint8_t>(n));
        // Canonical form: the bits below the last full byte are zero.
        if (data_chars == 2 && (n & 0xFFFF) != 0) return std::nullopt;
        if (data_chars == 3 && (n & 0xFF) != 0) return std::nullopt;
    }
    return out;
}


std::string base64url_encode(std::span<const unsigned char> bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

}  // namespace velmor
