#include "capture/byte_array_json.hpp"

#include <array>
#include <cstring>

namespace velmor::capture {

namespace {
// Each byte's decimal text followed by ",", padded to four bytes; `length` says how many count.
struct Entry {
    char text[4];
    std::uint8_t length;
};

constexpr std::array<Entry, 256> make_table() {
    std::array<Entry, 256> t{};
    for (int v = 0; v < 256; ++v) {
        Entry e{{0, 0, 0, 0}, 0};
        if (v >= 100) e.text[e.length++] = static_cast<char>('0' + v / 100);
        if (v >= 10) e.text[e.length++] = static_cast<char>('0' + v / 10 % 10);
        e.text[e.length++] = static_cast<char>('0' + v % 10);
        e.text[e.length++] = ',';
        t[v] = e;
    }
    return t;
}
constexpr auto kTable = make_table();
}  // namespace

std::string byte_array_json(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return "[]";
    // Four bytes per element at most, plus the brackets; the whole table entry is copied
    // and the cursor moves by its real length.
    std::string out(bytes.size() * 4 + 2, '\0');
    char* p = out.data();
    *p++ = '[';
    for (std::uint8_t b : bytes) {
        std::memcpy(p, kTable[b].text, 4);
        p += kTable[b].length;
    }
    p[-1] = ']';  // replaces the last ","
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}

}  // namespace velmor::capture
