#include "config/page_files.hpp"

#include <brotli/decode.h>

namespace velmor::config {

namespace {

const EmbeddedFile* find(std::string_view path) {
    for (const auto& f : embedded_files())
        if (f.path == path) return &f;
    return nullptr;
}

std::optional<std::string> decompress(const EmbeddedFile& f) {
    std::string out(f.size, '\0');
    size_t size = out.size();
    if (BrotliDecoderDecompress(f.brotli_size, f.brotli, &size, reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != f.size)
        return std::nullopt;
    return out;
}

}  // namespace

std::optional<ServedFile> serve_page_file(std::string_view request_path) {
    std::string path(request_path);
    if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
    const EmbeddedFile* f = find(path);
    if (f == nullptr) f = find(path + ".html");
    if (f == nullptr) f = find((path.back() == '/' ? path.substr(0, path.size() - 1) : path) + "/index.html");
    if (f == nullptr) f = find("/index.html");
    if (f == nullptr) return std::nullopt;
    auto bytes = decompress(*f);
    if (!bytes) return std::nullopt;
    return ServedFile{f->path, f->mime_type, std::move(*bytes)};
}

}  // namespace velmor::config
