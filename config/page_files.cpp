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

namespace {

class EmbeddedPageFiles final : public shell::PageFiles {
public:
    explicit EmbeddedPageFiles(std::string policy) : policy_(std::move(policy)) {}

    std::optional<shell::PageFile> lookup(std::string_view path) const override {
        const EmbeddedFile* f = find(path);
        if (f == nullptr) return std::nullopt;
        auto bytes = decompress(*f);
        if (!bytes) return std::nullopt;
        shell::PageFile file{std::move(*bytes), std::string(f->mime_type), {}};
        if (f->mime_type == "text/html") file.content_security_policy = policy_;
        return file;
    }

private:
    std::string policy_;
};

}  // namespace

std::shared_ptr<const shell::PageFiles> embedded_page_files(std::string policy) {
    return std::make_shared<EmbeddedPageFiles>(std::move(policy));
}

}  // namespace velmor::config
