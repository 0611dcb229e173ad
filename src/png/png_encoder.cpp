#include "png/png_encoder.hpp"

#include "png/deflate_join.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

namespace velmor::png {

namespace {

constexpr std::size_t kBpp = 4;
constexpr unsigned kMaxThreads = 8;
// Rows are filtered into a small buffer and handed to deflate while still in cache.
constexpr std::size_t kChunkBytes = 256 * 1024;

inline unsigned magnitude(std::uint8_t x) { return x < 128 ? x : 256u - x; }

// Filters one row five ways and keeps the one whose bytes, read as signed, have the least
// absolute sum (the usual adaptive heuristic). Writes the filter type and the row to `out`.
__attribute__((target_clones("avx2", "default")))
void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* scratch,
                std::uint8_t* out) {
    std::uint8_t* sub = scratch;
    std::uint8_t* up = scratch + n;
    std::uint8_t* avg = scratch + 2 * n;
    std::uint8_t* paeth = scratch + 3 * n;
    unsigned s_none = 0, s_sub = 0, s_up = 0, s_avg = 0, s_paeth = 0;

    for (std::size_t i = 0; i < kBpp; ++i) {
        const std::uint8_t x = cur[i], b = prev[i];
        sub[i] = x;
        up[i] = static_cast<std::uint8_t>(x - b);
        avg[i] = static_cast<std::uint8_t>(x - (b >> 1));
        paeth[i] = static_cast<std::uint8_t>(x - b);  // a = c = 0: the predictor is b
        s_none += magnitude(x);
        s_sub += magnitude(sub[i]);
        s_up += magnitude(up[i]);
        s_avg += magnitude(avg[i]);
        s_paeth += magnitude(paeth[i]);
    }
    for (std::size_t i = kBpp; i < n; ++i) {
        const int x = cur[i], a = cur[i - kBpp], b = prev[i], c = prev[i - kBpp];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        sub[i] = static_cast<std::uint8_t>(x - a);
        up[i] = static_cast<std::uint8_t>(x - b);
        avg[i] = static_cast<std::uint8_t>(x - ((a + b) >> 1));
        paeth[i] = static_cast<std::uint8_t>(x - pred);
        s_none += magnitude(static_cast<std::uint8_t>(x));
        s_sub += magnitude(sub[i]);
        s_up += magnitude(up[i]);
        s_avg += magnitude(avg[i]);
        s_paeth += magnitude(paeth[i]);
    }

    const std::uint8_t* rows[5] = {cur, sub, up, avg, paeth};
    const unsigned sums[5] = {s_none, s_sub, s_up, s_avg, s_paeth};
    int best = 0;
    for (int k = 1; k < 5; ++k)
        if (sums[k] < sums[best]) best = k;
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, rows[best], n);
}

struct BandOutput {
    std::vector<std::uint8_t> deflated;
    std::uint32_t adler = 1;
    std::size_t raw_length = 0;
    std::string error;
};

struct Deflater {
    z_stream z{};
    bool open = false;
    ~Deflater() {
        if (open) deflateEnd(&z);
    }
};

// Feeds `len` bytes (or none) to deflate with `flush`, growing the output as needed.
bool pump(z_stream& z, std::vector<std::uint8_t>& out, std::size_t& used, const std::uint8_t* data,
          std::size_t len, int flush) {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(len);
    for (;;) {
        if (out.size() - used < 64 * 1024) out.resize(std::max<std::size_t>(out.size() * 2, used + 256 * 1024));
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, std::numeric_limits<uInt>::max()));
        const uInt before = z.avail_out;
        const int rc = deflate(&z, flush);
        used += before - z.avail_out;
        if (rc == Z_STREAM_ERROR) return false;
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return true;
    }
}

// One band of rows through zlib: filtered a few rows at a time and compressed as a run of
// deflate blocks that ends on a byte boundary (a sync flush), or with the final block for the
// last band.
void encode_band_zlib(const std::uint8_t* rgba, std::size_t row_bytes, std::uint32_t first_row, std::uint32_t end_row,
                      bool last, BandOutput& band) {
    band = BandOutput{};
    Deflater d;
    if (deflateInit2(&d.z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        band.error = "deflate setup failed";
        return;
    }
    d.open = true;

    const std::size_t line = row_bytes + 1;
    const std::size_t rows_per_chunk = std::max<std::size_t>(1, kChunkBytes / line);
    std::vector<std::uint8_t> chunk(rows_per_chunk * line);
    std::vector<std::uint8_t> scratch(4 * row_bytes);
    std::vector<std::uint8_t> zero_row(first_row == 0 ? row_bytes : 0, 0);
    band.deflated.resize(deflateBound(&d.z, (end_row - first_row) * line) / 2 + 1024);
    std::size_t used = 0;

    for (std::uint32_t r = first_row; r < end_row;) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(rows_per_chunk, end_row - r));
        for (std::uint32_t k = 0; k < n; ++k, ++r) {
            const std::uint8_t* cur = rgba + std::size_t{r} * row_bytes;
            const std::uint8_t* prev = r == 0 ? zero_row.data() : cur - row_bytes;
            filter_row(cur, prev, row_bytes, scratch.data(), chunk.data() + k * line);
        }
        const std::size_t len = n * line;
        band.adler = libdeflate_adler32(band.adler, chunk.data(), len);
        band.raw_length += len;
        if (!pump(d.z, band.deflated, used, chunk.data(), len, Z_NO_FLUSH)) {
            band.error = "deflate failed";
            return;
        }
    }
    if (!pump(d.z, band.deflated, used, nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH)) {
        band.error = "deflate failed";
        return;
    }
    band.deflated.resize(used);
}

// One band through libdeflate: the whole band filtered, compressed in one call, then made
// joinable unless it is the last. Falls back to zlib should the join ever fail.
void encode_band_libdeflate(const std::uint8_t* rgba, std::size_t row_bytes, std::uint32_t first_row,
                            std::uint32_t end_row, bool last, BandOutput& band) {
    const std::size_t line = row_bytes + 1;
    std::vector<std::uint8_t> filtered(std::size_t{end_row - first_row} * line);
    {
        std::vector<std::uint8_t> scratch(4 * row_bytes);
        std::vector<std::uint8_t> zero_row(first_row == 0 ? row_bytes : 0, 0);
        for (std::uint32_t r = first_row; r < end_row; ++r) {
            const std::uint8_t* cur = rgba + std::size_t{r} * row_bytes;
            filter_row(cur, r == 0 ? zero_row.data() : cur - row_bytes, row_bytes, scratch.data(),
                       filtered.data() + std::size_t{r - first_row} * line);
        }
    }
    band.adler = libdeflate_adler32(1, filtered.data(), filtered.size());
    band.raw_length = filtered.size();

    struct CompressorFree {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(1));
    if (!compressor) {
        band.error = "deflate setup failed";
        return;
    }
    band.deflated.resize(libdeflate_deflate_compress_bound(compressor.get(), filtered.size()) + 8);
    const std::size_t n = libdeflate_deflate_compress(compressor.get(), filtered.data(), filtered.size(),
                                                      band.deflated.data(), band.deflated.size());
    band.deflated.resize(n);
    if (n != 0 && (last || make_joinable(band.deflated))) return;
    encode_band_zlib(rgba, row_bytes, first_row, end_row, last, band);
}

void encode_band(PngOptions::Deflate engine, const std::uint8_t* rgba, std::size_t row_bytes,
                 std::uint32_t first_row, std::uint32_t end_row, bool last, BandOutput& band) {
    if (engine == PngOptions::Deflate::Libdeflate)
        encode_band_libdeflate(rgba, row_bytes, first_row, end_row, last, band);
    else
        encode_band_zlib(rgba, row_bytes, first_row, end_row, last, band);
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

// Chunk = length, type, data, CRC of type and data.
void begin_chunk(std::vector<std::uint8_t>& out, const char* type, std::uint32_t length) {
    put_u32(out, length);
    out.insert(out.end(), type, type + 4);
}
void end_chunk(std::vector<std::uint8_t>& out, std::size_t type_offset) {
    put_u32(out, libdeflate_crc32(0, out.data() + type_offset, out.size() - type_offset));
}

}  // namespace

void detail::filter_rows(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t first_row,
                         std::uint32_t end_row, std::uint8_t* out) {
    const std::size_t row_bytes = std::size_t{width} * kBpp;
    std::vector<std::uint8_t> scratch(4 * row_bytes);
    std::vector<std::uint8_t> zero_row(row_bytes, 0);
    for (std::uint32_t r = first_row; r < end_row; ++r) {
        const std::uint8_t* cur = rgba + std::size_t{r} * row_bytes;
        filter_row(cur, r == 0 ? zero_row.data() : cur - row_bytes, row_bytes, scratch.data(),
                   out + std::size_t{r - first_row} * (row_bytes + 1));
    }
}

Result<std::vector<std::uint8_t>, std::string> encode_png(const std::uint8_t* rgba, std::uint32_t width,
                                                          std::uint32_t height, const PngOptions& options) {
    constexpr std::uint32_t kMaxDimension = 0x7FFFFFFF;
    if (width == 0 || height == 0) return fail(std::string("image has no pixels"));
    if (width > kMaxDimension || height > kMaxDimension || width > (std::numeric_limits<std::uint32_t>::max() - 1) / 4)
        return fail(std::string("image is too large for PNG"));
    const std::size_t row_bytes = std::size_t{width} * kBpp;

    unsigned threads = options.threads;
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    const unsigned bands_count = std::max(1u, std::min<unsigned>(threads, (height + 15) / 16));

    std::vector<BandOutput> bands(bands_count);
    {
        std::vector<std::jthread> workers;
        workers.reserve(bands_count);
        for (unsigned b = 0; b < bands_count; ++b) {
            const auto first = static_cast<std::uint32_t>(std::uint64_t{height} * b / bands_count);
            const auto end = static_cast<std::uint32_t>(std::uint64_t{height} * (b + 1) / bands_count);
            const bool last = b + 1 == bands_count;
            if (last)
                encode_band(options.deflate, rgba, row_bytes, first, end, true, bands[b]);  // this thread takes one
            else
                workers.emplace_back(encode_band, options.deflate, rgba, row_bytes, first, end, false,
                                     std::ref(bands[b]));
        }
    }

    std::size_t idat_length = 2 + 4;  // zlib header and Adler-32 trailer
    std::uint32_t adler = 1;
    for (const auto& band : bands) {
        if (!band.error.empty()) return fail(band.error);
        idat_length += band.deflated.size();
        adler = static_cast<std::uint32_t>(adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_length)));
    }
    if (idat_length > 0x7FFFFFFF) return fail(std::string("image is too large for PNG"));

    std::vector<std::uint8_t> png;
    png.reserve(8 + 25 + 12 + idat_length + 12);
    static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    png.insert(png.end(), kSignature, kSignature + 8);

    std::size_t at = png.size() + 4;
    begin_chunk(png, "IHDR", 13);
    put_u32(png, width);
    put_u32(png, height);
    const std::uint8_t ihdr_tail[5] = {8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, adaptive filters, no interlace
    png.insert(png.end(), ihdr_tail, ihdr_tail + 5);
    end_chunk(png, at);

    at = png.size() + 4;
    begin_chunk(png, "IDAT", static_cast<std::uint32_t>(idat_length));
    png.push_back(0x78);  // deflate, 32 KiB window
    png.push_back(0x01);  // fastest level; header check bits
    for (const auto& band : bands) png.insert(png.end(), band.deflated.begin(), band.deflated.end());
    put_u32(png, adler);
    end_chunk(png, at);

    at = png.size() + 4;
    begin_chunk(png, "IEND", 0);
    end_chunk(png, at);
    return png;
}

}  // namespace velmor::png
