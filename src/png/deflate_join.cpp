/*
 * Parses raw deflate streams only far enough to find block boundaries. BitReader walks the bits
 * least-significant first, Decoder turns code lengths into lookup tables, and skip_symbols
 * consumes a block's codes without producing output. scan_deflate_blocks uses these to locate the
 * final block's header and end, and make_joinable uses that layout to clear the final flag and
 * append an empty stored block.
 */
#include "png/deflate_join.hpp"

#include <array>
#include <cstring>

namespace velmor::png {

namespace {

constexpr int kMaxBits = 15;

// Least-significant-bit-first reader, as deflate packs its bits.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

    // The next `count` (<= 32) bits; bits past the end read as zero and are caught by ok().
    std::uint32_t peek(int count) const {
        const std::size_t byte = pos_ >> 3;
        std::uint64_t word = 0;
        // The fast path loads eight bytes at once; near the end, bytes are assembled one at a time
        // and missing bytes stay zero. After the shift of up to 7 bits, at least 57 bits remain,
        // so any count up to 32 fits.
        if (byte + 8 <= data_.size()) {
            std::memcpy(&word, data_.data() + byte, 8);
        } else {
            for (std::size_t i = 0; byte + i < data_.size() && i < 8; ++i)
                word |= std::uint64_t{data_[byte + i]} << (8 * i);
        }
        word >>= (pos_ & 7);
        // The mask is built in 64 bits, so a count of 32 does not overflow the shift.
        return static_cast<std::uint32_t>(word & ((std::uint64_t{1} << count) - 1));
    }
    void skip(std::size_t count) { pos_ += count; }
    std::uint32_t take(int count) {
        const std::uint32_t v = peek(count);
        skip(static_cast<std::size_t>(count));
        return v;
    }
    // Rounds up to a multiple of 8 (position 13 becomes 16); a position already on a boundary
    // stays where it is.
    void align() { pos_ = (pos_ + 7) & ~std::size_t{7}; }
    std::size_t position() const { return pos_; }
    // skip can move past the end; callers check this after reading instead of on every step.
    bool ok() const { return pos_ <= data_.size() * 8; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// A canonical Huffman code as a lookup table indexed by the next `bits` input bits.
// Entry: symbol << 4 | code length; 0 marks a bit pattern no code starts with.
class Decoder {
public:
    bool build(const std::uint8_t* lengths, int count) {
        int bl_count[kMaxBits + 1] = {};
        bits_ = 0;
        for (int i = 0; i < count; ++i) {
            // Every length that reaches this point is at most 15: 3-bit fields, code-length
            // symbols below 16, or the fixed lengths 5, 7, 8 and 9.
            ++bl_count[lengths[i]];
            if (lengths[i] > bits_) bits_ = lengths[i];
        }
        // Unused symbols (length 0) must not shift the first code of length 1.
        bl_count[0] = 0;
        if (bits_ == 0) return true;  // no codes at all (a block without distances)
        int next[kMaxBits + 2] = {};
        int code = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            // The first code of each length is the previous first code plus the count at the
            // previous length, doubled. In the fixed table, the 7-bit codes start at 0 and the 24
            // of them put the first 8-bit code at (0+24)<<1 = 48.
            code = (code + bl_count[len - 1]) << 1;
            next[len] = code;
            if (bl_count[len] > (1 << len)) return false;
        }
        table_.assign(std::size_t{1} << bits_, 0);
        for (int sym = 0; sym < count; ++sym) {
            const int len = lengths[sym];
            if (len == 0) continue;
            const int c = next[len]++;
            // Lengths that claim more codes than there are bit patterns push a code past its
            // width.
            if (c >= (1 << len)) return false;  // over-subscribed
            int reversed = 0;
            // Huffman codes are packed most-significant bit first inside the
            // least-significant-first stream, so the code is reversed to match what peek returns.
            for (int i = 0; i < len; ++i) reversed |= ((c >> i) & 1) << (len - 1 - i);
            const auto entry = static_cast<std::uint16_t>(sym << 4 | len);
            // Every index whose low len bits match gets the entry, whatever the unread higher bits
            // hold. With bits_ 9, a 7-bit code fills 4 slots, 128 apart.
            for (int fill = reversed; fill < (1 << bits_); fill += 1 << len) table_[fill] = entry;
        }
        return true;
    }
    // The next symbol, or -1 for a pattern outside the code.
    int decode(BitReader& in) const {
        if (bits_ == 0) return -1;
        const std::uint16_t e = table_[in.peek(bits_)];
        if (e == 0) return -1;
        // Only the code's own length is consumed, not the full table width.
        in.skip(e & 15);
        return e >> 4;
    }

private:
    int bits_ = 0;
    std::vector<std::uint16_t> table_;
};

constexpr int length_extra_bits(int sym) {  // sym 257..285
    const int s = sym - 257;
    // Symbols 257–264 and 285 carry no extra bits; 265 (s 8) carries 1 and 284 (s 27) carries 5.
    return (s < 8 || s == 28) ? 0 : (s - 4) / 4;
}
// Distances 0–3 carry none; symbol 4 carries 1 and symbol 29 carries 13.
constexpr int distance_extra_bits(int sym) { return sym < 4 ? 0 : (sym - 2) / 2; }

bool skip_symbols(BitReader& in, const Decoder& litlen, const Decoder& dist) {
    for (;;) {
        const int sym = litlen.decode(in);
        // Symbols 286 and 287 exist in the fixed code but are rejected in data.
        if (sym < 0 || sym > 285 || !in.ok()) return false;
        if (sym < 256) continue;
        if (sym == 256) return true;
        // Only the widths of the extra fields matter here, because no output is built.
        in.skip(static_cast<std::size_t>(length_extra_bits(sym)));
        const int d = dist.decode(in);
        if (d < 0 || d > 29) return false;
        in.skip(static_cast<std::size_t>(distance_extra_bits(d)));
    }
}

bool read_dynamic_tables(BitReader& in, Decoder& litlen, Decoder& dist) {
    // The 5-bit fields give 257–288 and 1–32; values above 286 and 30 are rejected below.
    const int hlit = static_cast<int>(in.take(5)) + 257;
    const int hdist = static_cast<int>(in.take(5)) + 1;
    const int hclen = static_cast<int>(in.take(4)) + 4;
    if (hlit > 286 || hdist > 30) return false;
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::uint8_t cl_lengths[19] = {};
    // Code-length code lengths arrive in this permuted order, and entries that are not sent stay
    // 0.
    for (int i = 0; i < hclen; ++i) cl_lengths[kOrder[i]] = static_cast<std::uint8_t>(in.take(3));
    Decoder cl;
    if (!cl.build(cl_lengths, 19)) return false;
    // Both sets of lengths are read as one run, so a repeat may cross from literal lengths into
    // distance lengths.
    std::uint8_t lengths[286 + 30] = {};
    for (int i = 0; i < hlit + hdist;) {
        const int sym = cl.decode(in);
        if (sym < 0 || !in.ok()) return false;
        if (sym < 16) {
            lengths[i++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        int repeat = 0;
        std::uint8_t value = 0;
        if (sym == 16) {
            // Code 16 repeats the previous length 3–6 times, so it cannot come first; 17 gives
            // 3–10 zeros and 18 gives 11–138.
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(in.take(2));
        } else if (sym == 17) {
            repeat = 3 + static_cast<int>(in.take(3));
        } else {
            repeat = 11 + static_cast<int>(in.take(7));
        }
        // A repeat that overruns the declared count makes the stream malformed.
        if (i + repeat > hlit + hdist) return false;
        while (repeat--) lengths[i++] = value;
    }
    if (lengths[256] == 0) return false;  // a block must be able to end
    return litlen.build(lengths, hlit) && dist.build(lengths + hlit, hdist);
}

const std::pair<Decoder, Decoder>& fixed_tables() {
    // Built once, on first use: the literal table has 288 entries (including 286 and 287), and all
    // 30 distance codes have length 5.
    static const auto tables = [] {
        std::pair<Decoder, Decoder> t;
        std::uint8_t l[288];
        for (int i = 0; i < 144; ++i) l[i] = 8;
        for (int i = 144; i < 256; ++i) l[i] = 9;
        for (int i = 256; i < 280; ++i) l[i] = 7;
        for (int i = 280; i < 288; ++i) l[i] = 8;
        t.first.build(l, 288);
        std::uint8_t d[30];
        for (auto& x : d) x = 5;
        t.second.build(d, 30);
        return t;
    }();
    return tables;
}

}  // namespace

std::optional<DeflateLayout> scan_deflate_blocks(std::span<const std::uint8_t> stream) {
    BitReader in(stream);
    // These decoders are reused for every dynamic block; build resets the width and the table each
    // time.
    Decoder litlen, dist;
    for (;;) {
        // The header's position is recorded before reading it, because the final block's position
        // is what the scan returns.
        const std::size_t header = in.position();
        const bool final_block = in.take(1) != 0;
        const std::uint32_t type = in.take(2);
        if (type == 0) {
            // A stored block skips to the byte boundary, then reads LEN and its complement NLEN,
            // then LEN bytes of data. For example, LEN 5 needs NLEN 0xFFFA.
            in.align();
            const std::uint32_t len = in.take(16), nlen = in.take(16);
            if ((len ^ 0xFFFF) != nlen) return std::nullopt;
            in.skip(std::size_t{len} * 8);
        } else if (type == 1) {
            if (!skip_symbols(in, fixed_tables().first, fixed_tables().second)) return std::nullopt;
        } else if (type == 2) {
            if (!read_dynamic_tables(in, litlen, dist) || !skip_symbols(in, litlen, dist)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        // This catches any block whose codes or stored data ran past the end.
        if (!in.ok()) return std::nullopt;
        if (final_block) {
            // The stream must end in the byte that holds the last code.
            if ((in.position() + 7) / 8 != stream.size()) return std::nullopt;
            return DeflateLayout{header, in.position()};
        }
    }
}

bool make_joinable(std::vector<std::uint8_t>& stream) {
    const auto layout = scan_deflate_blocks(stream);
    if (!layout) return false;
    // Clears the final flag at its bit: byte final_header_bit / 8, bit final_header_bit % 8.
    stream[layout->final_header_bit >> 3] &= static_cast<std::uint8_t>(~(1u << (layout->final_header_bit & 7)));
    const std::size_t used = layout->end_bit & 7;  // bits of the last byte that belong to the stream
    // Zeroes the padding above the end-of-block code, so the new header bits and the alignment
    // padding read as zero. With used 3, the mask is 0x07.
    if (used != 0) stream.back() &= static_cast<std::uint8_t>((1u << used) - 1);
    // An empty stored block: three zero header bits, zero bits to the byte boundary, then
    // LEN 0 and NLEN 0xFFFF. The header fits in the last byte when it has three spare bits.
    if (used == 0 || used > 5) stream.push_back(0);
    // LEN 0 little-endian, then its complement NLEN. The block is not final, and the stream now
    // ends on a byte boundary.
    const std::uint8_t stored[4] = {0x00, 0x00, 0xFF, 0xFF};
    stream.insert(stream.end(), stored, stored + 4);
    return true;
}

}  // namespace velmor::png
