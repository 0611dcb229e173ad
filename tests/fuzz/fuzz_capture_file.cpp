// The capture-file reader: the input's first byte picks what it is.
//   0: the rest is the content of a capture file in the captures folder, read back;
//   1: the rest is a path from outside, checked and then read and deleted.
// The key comes from an in-memory store; the data directory is a fresh temporary folder
// holding one capture file that must survive every path that is not its own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "capture/capture_files.hpp"
#include "capture/capture_path.hpp"
#include "common/secret_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmor;

class MemoryStore : public SecretStore {
public:
    Result<std::optional<std::string>, std::string> read(const std::string& s, const std::string& e) override {
        auto it = items_.find(s + "/" + e);
        if (it == items_.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    Status<std::string> write(const std::string& s, const std::string& e, const std::string& secret) override {
        items_[s + "/" + e] = secret;
        return {};
    }
    Result<bool, std::string> remove(const std::string& s, const std::string& e) override {
        return items_.erase(s + "/" + e) > 0;
    }

private:
    std::map<std::string, std::string> items_;
};

struct World {
    fs::path root, data, captures, kept, file;
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    capture::crypto::KeyCell key{[s = store]() -> Result<SecretStoreEntry, std::string> {
        return SecretStoreEntry(s, "com.velmor.tracker.pro", "capture-key");
    }};
    World() {
        char pattern[] = "/tmp/velmor-fuzz-XXXXXX";
        root = mkdtemp(pattern);
        data = root / "com.velmor.tracker.pro";
        captures = data / "captures";
        fs::create_directories(captures);
        kept = root / "outside";
        file = captures / ("capture-" + std::string(64, 'a') + "-0.bin");
    }
    ~World() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

World& world() {
    static World w;
    return w;
}

void write(const fs::path& p, const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    World& w = world();
    const AppData app(w.data);
    if (data[0] == 0) {
        write(w.file, data + 1, size - 1);
        (void)capture::read_capture(app, w.file.string(), w.key);
        return 0;
    }
    const std::uint8_t one = 1;
    write(w.kept, &one, 1);
    write(w.file, &one, 1);
    const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)capture::read_capture(app, path, w.key);
    (void)capture::delete_capture_file(app, path);
    std::error_code ec;
    if (!fs::exists(w.kept, ec)) __builtin_trap();  // nothing outside the captures folder goes
    if (!fs::exists(w.data / "captures", ec)) __builtin_trap();
    return 0;
}
