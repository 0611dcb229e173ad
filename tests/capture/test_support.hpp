#pragma once
// Shared pieces of the capture tests: a throw-away data directory, the real Secret Service
// entry of the capture key, a store that can be made to fail, a scripted backend, and the
// tests' PNG decoder.
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/backend.hpp"
#include "capture/crypto/capture_key.hpp"
#include "common/secret_store.hpp"
#include "common/app_data.hpp"
#include "png_decode.hpp"

namespace velmor::capture::testing {

namespace fs = std::filesystem;
using velmor::testing::decode_png;
using velmor::testing::DecodedPng;
using velmor::testing::png_chunk_types;

// A fresh folder; the data directory is "<folder>/com.velmor.tracker.pro" inside it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velmor-capture-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = fs::canonical(pattern);
        fs::create_directories(data_dir());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    fs::path data_dir() const { return root_ / kAppIdentifier; }
    AppData app() const { return AppData(data_dir()); }

private:
    fs::path root_;
};

inline std::shared_ptr<SecretStore> real_store() { return secret_service_store(); }

inline SecretStoreEntry real_key_entry() {
    return SecretStoreEntry(real_store(), kAppIdentifier, crypto::kCaptureKeyEntry);
}

// Forwards to another store, failing reads or writes on request and counting writes.
class SwitchableStore : public SecretStore {
public:
    explicit SwitchableStore(std::shared_ptr<SecretStore> inner) : inner_(std::move(inner)) {}
    std::atomic<bool> fail_reads{false};
    std::atomic<bool> fail_writes{false};
    std::atomic<int> writes{0};
    std::vector<std::string> written;  // every text a write was attempted with

    Result<std::optional<std::string>, std::string> read(const std::string& s, const std::string& e) override {
        if (fail_reads) return fail(std::string("the keyring is locked"));
        return inner_->read(s, e);
    }
    Status<std::string> write(const std::string& s, const std::string& e, const std::string& secret) override {
        ++writes;
        written.push_back(secret);
        if (fail_writes) return fail(std::string("the keyring refused the item"));
        return inner_->write(s, e, secret);
    }
    Result<bool, std::string> remove(const std::string& s, const std::string& e) override {
        return inner_->remove(s, e);
    }

private:
    std::shared_ptr<SecretStore> inner_;
};

inline crypto::EntrySource entry_source(std::shared_ptr<SecretStore> store) {
    return [store]() -> Result<SecretStoreEntry, std::string> {
        return SecretStoreEntry(store, kAppIdentifier, crypto::kCaptureKeyEntry);
    };
}

// A key cell on the real Secret Service: one per simulated process run.
inline std::unique_ptr<crypto::KeyCell> real_key_cell() {
    return std::make_unique<crypto::KeyCell>(entry_source(real_store()));
}

// Screens with fixed images; screens named in `failing` fail to capture.
class ScriptedBackend : public CaptureBackend {
public:
    struct Screen {
        std::uint32_t width, height;
        std::function<std::array<std::uint8_t, 3>(std::uint32_t x, std::uint32_t y)> rgb;
    };
    std::vector<Screen> screens;
    std::vector<std::size_t> failing;
    std::optional<std::string> list_failure;
    int captures = 0;

    Result<std::vector<ScreenInfo>, std::string> list_screens() override {
        if (list_failure) return fail(*list_failure);
        std::vector<ScreenInfo> out;
        for (std::size_t i = 0; i < screens.size(); ++i)
            out.push_back({"screen-" + std::to_string(i), 0, 0, screens[i].width, screens[i].height});
        return out;
    }
    Result<Image, std::string> capture_screen(const ScreenInfo& info) override {
        ++captures;
        const std::size_t index = std::stoul(info.name.substr(7));
        for (auto f : failing)
            if (f == index) return fail("screen " + std::to_string(index) + " went away");
        const Screen& s = screens[index];
        Image image{s.width, s.height, std::shared_ptr<std::uint8_t[]>(new std::uint8_t[std::size_t{s.width} * s.height * 4])};
        std::uint8_t* p = image.pixels.get();
        for (std::uint32_t y = 0; y < s.height; ++y)
            for (std::uint32_t x = 0; x < s.width; ++x, p += 4) {
                auto c = s.rgb(x, y);
                p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 255;  // B, G, R, A
            }
        return image;
    }
};

inline std::vector<std::uint8_t> read_file(const fs::path& p) {
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return {};
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

inline void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace velmor::capture::testing
