// Self-update against a release endpoint on loopback: the manifest, version comparison,
// the signature check before anything is installed, and the replacement of the
// executable file.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "op_caller.hpp"
#include "route_server.hpp"
#include "self_signed_server.hpp"
#include "shell/extensions/update_fetch.hpp"
#include "shell/extensions/update_install.hpp"
#include "shell/extensions/update_release.hpp"
#include "shell/extensions/updater.hpp"
#include "test_signer.hpp"

namespace velmor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::bytes_of;
using testing::call_op;
using testing::OpAnswer;
using testing::RouteServer;
using testing::TestSigner;

// The executable's content before any install; tests read the file back and compare it with this
// to show that nothing replaced it.
constexpr const char* kOldBuild = "#!/bin/sh\necho old build\n";
// 4 + 200000 + 9 = 200013 bytes, so index 100, which one test alters, lies in the run of 'n', and
// a 1000-byte prefix is a strict cut.
const std::string kNewBuild = std::string("\x7f" "ELF", 4) + std::string(200000, 'n') + "new build";

// Reads the whole file as binary; a file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpdaterTest : public ::testing::Test {
protected:
    // Each test gets its own temporary directory holding an executable of mode 0755 and an updater
    // already configured with working settings, so a test only has to publish a release and call
    // operations.
    void SetUp() override {
        char tmpl[] = "/tmp/velmor-updater-XXXXXX";
        dir = mkdtemp(tmpl);
        exe = dir / "velmor-tracker";
        std::ofstream(exe, std::ios::binary) << kOldBuild;
        fs::permissions(exe, fs::perms(0755));
        configure(settings());
    }
    void TearDown() override { fs::remove_all(dir); }

    // The working settings: active, one endpoint on the loopback server, and the public key as
    // Base64 of the key file.
    json settings() const {
        return {{"active", true}, {"endpoints", {server.url("/latest.json")}}, {"pubkey", signer.key_setting()}};
    }
    // A fresh updater replaces the old one, so no earlier check or download carries over; ops must
    // be read again because they come from that updater. The running version passed here, 1.1.0,
    // is what every offered version is compared with.
    void configure(json s, fs::path target = {}) {
        updater = make_updater(UpdaterOptions{target.empty() ? exe : target});
        updater->configure(ExtensionContext{"Velmor Tracker", "com.velmor.tracker.pro", "1.1.0", std::move(s), {}});
        ops = updater->operations();
    }
    // A release manifest for this machine, and the artefact it names.
    void publish(const std::string& version, const std::string& artefact, const std::string& signature,
                 const std::string& manifest_path = "/latest.json") {
        // Each version gets its own artefact path, so counting the requests to it shows whether
        // that release was ever fetched.
        const std::string path = "/velmor-tracker-" + version;
        // The release sits under update_target(), which makes it the entry for the machine running
        // the tests; the notes and date come back in a check's answer.
        json manifest = {{"version", version},
                         {"notes", "إصلاحات"},
                         {"pub_date", "2026-12-01T10:00:00Z"},
                         {"platforms", {{update_target(), {{"url", server.url(path)}, {"signature", signature}}}}}};
        server.route(manifest_path, {200, manifest.dump(), "application/json"});
        server.route(path, {200, artefact});
    }
    // release_signature names the version in the trusted comment, and a check requires that
    // version to equal the offered one.
    void publish_signed(const std::string& version, const std::string& artefact, bool prehashed = false) {
        publish(version, artefact, signer.release_signature(bytes_of(artefact), version, prehashed));
    }
    OpAnswer op(const std::string& name) { return call_op(ops, "updater", name); }
    // Lets tests show that no temporary copy or download file was left beside the executable.
    std::vector<std::string> files_in_dir() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        return out;
    }

    TestSigner signer;
    RouteServer server;
    fs::path dir, exe;
    std::shared_ptr<Extension> updater;
    std::vector<ShellOperation> ops;
};

TEST_F(UpdaterTest, CheckOffersOnlyANewerVersion) {
    struct Case {
        const char* offered;
        json expected_version;  // null: nothing to update
    };
    // Against the running 1.1.0: a leading v is dropped from the answer, 1.1.1-rc.1 is newer,
    // 1.1.0-rc.1 comes before 1.1.0, and 1.1.0+build.7 equals it because build metadata does not
    // count.
    const Case cases[] = {
        {"1.2.0", "1.2.0"},      {"1.1.1-rc.1", "1.1.1-rc.1"}, {"v2.0.0", "2.0.0"}, {"1.1.0", nullptr},
        {"1.0.9", nullptr},      {"1.1.0-rc.1", nullptr},       {"1.1.0+build.7", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        // Each case republishes over the same routes and checks with the same updater, so each
        // answer must reflect the manifest just published.
        publish_signed(c.offered, kNewBuild);
        OpAnswer a = op("check");
        ASSERT_TRUE(a.ok) << a.value;
        // A check that finds nothing newer still succeeds, with a null value rather than an error.
        if (c.expected_version.is_null()) {
            EXPECT_EQ(a.value, nullptr);
        } else {
            EXPECT_EQ(a.value, (json{{"version", c.expected_version}, {"currentVersion", "1.1.0"},
                                     {"date", "2026-12-01T10:00:00Z"}, {"body", "إصلاحات"}}));
        }
    }
    // A check reads the manifest only.
    for (const auto& path : server.paths()) EXPECT_EQ(path, "/latest.json");
    EXPECT_EQ(read_file(exe), kOldBuild);
}

// Every bad manifest is refused with the same text by check and by download_and_install, and the
// artefact path /a is never requested, so each refusal comes before any download.
TEST_F(UpdaterTest, CheckRefusesBadManifestsAndSignaturesOfOtherKeys) {
    const TestSigner stranger;
    const std::string sig = signer.release_signature(bytes_of(kNewBuild), "1.2.0");
    const std::string target = update_target();
    struct Case {
        const char* name;
        RouteServer::Answer manifest;
        std::string error;
    };
    // Some manifests give url and signature at the top level instead of under platforms; the
    // foreign key's signature is refused by its key id at the check, before any artefact is
    // fetched.
    const Case cases[] = {
        {"not JSON", {200, "<html>", "text/html"}, "invalid release manifest: not a JSON object"},
        {"no version", {200, json{{"url", "x"}, {"signature", sig}}.dump()}, "invalid release manifest: no version"},
        {"bad version", {200, json{{"version", "1.2"}, {"url", "x"}, {"signature", sig}}.dump()},
         "invalid release manifest: invalid version 1.2"},
        {"no release for this machine",
         {200, json{{"version", "1.2.0"}, {"platforms", {{"windows-x86_64", {{"url", "x"}, {"signature", sig}}}}}}.dump()},
         "invalid release manifest: no release for " + target},
        {"no signature", {200, json{{"version", "1.2.0"}, {"url", server.url("/a")}}.dump()},
         "invalid release manifest: no signature"},
        {"signature not Base64", {200, json{{"version", "1.2.0"}, {"url", server.url("/a")}, {"signature", "@@"}}.dump()},
         "invalid release signature: the signature is not Base64 text"},
        {"signature of another key",
         {200, json{{"version", "1.2.0"}, {"url", server.url("/a")},
                    {"signature", stranger.release_signature(bytes_of(kNewBuild), "1.2.0")}}.dump()},
         "invalid release signature: the release was signed with another key"},
        {"endpoint fails", {500, "oops"}, "network request failed: " + server.url("/latest.json") + ": HTTP status 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/latest.json", c.manifest);
        OpAnswer check = op("check");
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.value, c.error);
        OpAnswer both = op("download_and_install");
        EXPECT_FALSE(both.ok);
        EXPECT_EQ(both.value, c.error);
    }
    EXPECT_EQ(server.count("/a"), 0u);
    EXPECT_EQ(read_file(exe), kOldBuild);
}

TEST_F(UpdaterTest, SettingsThatCannotWorkAskNothingOfTheNetwork) {
    publish_signed("1.2.0", kNewBuild);
    struct Case {
        const char* name;
        json settings;
        std::string error;
    };
    // Each settings variant copies the working settings and breaks one field; null settings count
    // as inactive.
    json inactive = settings();
    inactive["active"] = false;
    json no_endpoint = settings();
    no_endpoint["endpoints"] = json::array();
    json bad_key = settings();
    bad_key["pubkey"] = "not a key";
    const Case cases[] = {
        {"inactive", inactive, "the updater is not active"},
        {"no settings", nullptr, "the updater is not active"},
        {"no endpoint", no_endpoint, "the updater has no release endpoint"},
        {"bad key", bad_key, "invalid updater public key: the key is not Base64 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.settings);
        // All three operations must fail with the settings' own error, and the final look at the
        // server's paths shows that none of them made a request.
        for (const char* name : {"check", "download", "download_and_install"}) {
            OpAnswer a = op(name);
            EXPECT_FALSE(a.ok);
            EXPECT_EQ(a.value, c.error) << name;
        }
    }
    EXPECT_TRUE(server.paths().empty());
}

TEST_F(UpdaterTest, LaterEndpointsAnswerWhenEarlierOnesFail) {
    publish_signed("1.2.0", kNewBuild);
    json s = settings();
    // The endpoints are tried in order: a 404, then a refused connection on port 1, then the
    // working one, whose manifest becomes the answer.
    s["endpoints"] = {server.url("/missing.json"), "http://127.0.0.1:1/latest.json", server.url("/latest.json")};
    configure(s);
    OpAnswer a = op("check");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value["version"], "1.2.0");

    // With only a failing endpoint configured, that endpoint's error becomes the check's error.
    s["endpoints"] = {server.url("/missing.json")};
    configure(s);
    a = op("check");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "network request failed: " + server.url("/missing.json") + ": HTTP status 404");
}

TEST_F(UpdaterTest, AnArtefactThatDoesNotMatchItsSignatureIsNeverInstalled) {
    const TestSigner impostor = TestSigner().impostor_of(signer);
    // Flipping bit 0x20 at index 100 turns that 'n' into 'N', leaving one byte unlike the signed
    // build.
    std::string tampered = kNewBuild;
    tampered[100] ^= 0x20;
    struct Case {
        const char* name;
        std::string served;
        std::string signature;
    };
    // The prehashed case fails the same way because the BLAKE2b digest of the served bytes differs
    // too; the cut case serves the first 1000 of the 200013 signed bytes.
    const Case cases[] = {
        {"one byte changed", tampered, signer.release_signature(bytes_of(kNewBuild), "1.2.0")},
        {"one byte changed, prehashed", tampered, signer.release_signature(bytes_of(kNewBuild), "1.2.0", true)},
        {"cut short", kNewBuild.substr(0, 1000), signer.release_signature(bytes_of(kNewBuild), "1.2.0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh updater, so state left by the previous case does not carry
        // over.
        configure(settings());
        publish("1.2.0", c.served, c.signature);
        // The check passes because it reads only the manifest and the signature's comment; the
        // mismatch shows only once the artefact is downloaded.
        OpAnswer check = op("check");
        ASSERT_TRUE(check.ok) << check.value;
        OpAnswer download = op("download");
        EXPECT_FALSE(download.ok);
        EXPECT_EQ(download.value, "signature verification failed: the signature does not match the download");
        OpAnswer install = op("install");
        EXPECT_FALSE(install.ok);
        // A failed download leaves nothing to install, and the directory listing below shows that
        // the partial download was not kept beside the executable.
        EXPECT_EQ(install.value, "no verified update has been downloaded");
        OpAnswer both = op("download_and_install");
        EXPECT_EQ(both.value, "signature verification failed: the signature does not match the download");
        EXPECT_EQ(read_file(exe), kOldBuild);
        EXPECT_EQ(files_in_dir(), std::vector<std::string>{"velmor-tracker"});
    }
    // Another key under our key id is caught by the signed comment already, before any download.
    configure(settings());
    // The impostor's signature carries the signer's key id, so only the global signature over the
    // trusted comment fails, and that check runs before any artefact request.
    publish("1.2.0", kNewBuild, impostor.release_signature(bytes_of(kNewBuild), "1.2.0"));
    // Earlier cases fetched this path, so the count is taken now and compared afterwards.
    const std::size_t fetched = server.count("/velmor-tracker-1.2.0");
    EXPECT_EQ(op("check").value, "signature verification failed: the trusted comment was altered");
    EXPECT_EQ(op("download_and_install").value, "signature verification failed: the trusted comment was altered");
    EXPECT_EQ(server.count("/velmor-tracker-1.2.0"), fetched);
    EXPECT_EQ(read_file(exe), kOldBuild);
}

TEST_F(UpdaterTest, AVerifiedReleaseReplacesTheExecutableFile) {
    for (bool prehashed : {false, true}) {
        SCOPED_TRACE(prehashed ? "ED" : "Ed");
        // The previous iteration installed a new build, so the old one is written back first.
        std::ofstream(exe, std::ios::binary | std::ios::trunc) << kOldBuild;
        configure(settings());
        // A suffix for each mode makes each iteration's artefact differ from the other one and
        // from kNewBuild.
        const std::string build = kNewBuild + (prehashed ? "ED" : "Ed");
        publish_signed("1.2.0", build, prehashed);

        OpAnswer download = op("download");  // checks first when no check was made
        ASSERT_TRUE(download.ok) << download.value;
        // contentLength is the artefact's byte count, 200013 + 2 = 200015 for kNewBuild plus its
        // two-letter suffix.
        EXPECT_EQ(download.value, (json{{"version", "1.2.0"}, {"contentLength", build.size()}}));
        EXPECT_EQ(read_file(exe), kOldBuild);  // nothing installed by a download

        OpAnswer install = op("install");
        ASSERT_TRUE(install.ok) << install.value;
        EXPECT_EQ(install.value, nullptr);
        EXPECT_EQ(read_file(exe), build);
        // The replacement keeps mode 0755, and no temporary copy remains under another name.
        EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
        EXPECT_EQ(files_in_dir(), std::vector<std::string>{"velmor-tracker"});

        // A downloaded update installs only once; the second install finds nothing verified.
        EXPECT_EQ(op("install").value, "no verified update has been downloaded");
    }
    // The one-step form.
    std::ofstream(exe, std::ios::binary | std::ios::trunc) << kOldBuild;
    configure(settings());
    publish_signed("1.3.0", kNewBuild);
    OpAnswer both = op("download_and_install");
    ASSERT_TRUE(both.ok) << both.value;
    EXPECT_EQ(read_file(exe), kNewBuild);
}

// The process's peak resident memory since the last reset, in bytes.
std::uint64_t peak_resident_bytes() {
    // VmHWM is given in kB: for "VmHWM:    51200 kB", stoull skips the spaces and stops at " kB",
    // giving 51200 × 1024 = 52428800 bytes; the result is 0 when no such line is found.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}
// Writing 5 to clear_refs resets the kernel's peak resident size to the current size, so the next
// VmHWM reading covers only what follows.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// An artefact far larger than any build of the program is refused without being held: an
// announced length before its body is read, an unannounced one once the body passes the
// bound. The download goes through a file no one else can open, so nothing stays behind.
TEST_F(UpdaterTest, AnOversizedArtefactIsRefusedWithMemoryBounded) {
    ::setenv("TMPDIR", dir.c_str(), 1);
    // TMPDIR now points at the test directory, so the final listing of that directory would show
    // any download file left behind.
    struct Case {
        const char* name;
        std::uint64_t bytes;
        bool announced;
    };
    // 600 << 20 = 629145600 bytes, far past the 128 MiB bound; one case announces that size with
    // Content-Length, and the other leaves the end to the closed connection.
    const Case cases[] = {
        {"600 MiB announced", std::uint64_t{600} << 20, true},
        {"600 MiB unannounced", std::uint64_t{600} << 20, false},
    };
    const std::string signature = signer.release_signature(bytes_of(kNewBuild), "1.2.0", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(settings());
        // The manifest is published with an empty artefact, then its path is rerouted to a
        // streamed body of the case's size.
        publish("1.2.0", "", signature);
        RouteServer::Answer huge;
        huge.streamed = c.bytes;
        huge.announced = c.announced;
        server.route("/velmor-tracker-1.2.0", huge);
        // The server's streamed count runs on across cases, so this case's bytes are the
        // difference.
        const std::uint64_t streamed_before = server.streamed();
        const std::uint64_t resident_before = peak_resident_bytes();
        // The old peak is read before the reset, so the peak read afterwards covers only the
        // download.
        reset_peak_resident();
        const auto started = std::chrono::steady_clock::now();
        OpAnswer download = op("download");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::uint64_t peak = peak_resident_bytes();
        const std::uint64_t sent = server.streamed() - streamed_before;
        std::printf("%s: %.2f s, peak resident %.1f MiB (before %.1f MiB), %.1f MiB sent\n", c.name, seconds,
                    peak / 1048576.0, resident_before / 1048576.0, sent / 1048576.0);
        EXPECT_FALSE(download.ok);
        EXPECT_EQ(download.value, "network request failed: " + server.url("/velmor-tracker-1.2.0") +
                                      ": the answer is larger than 128 MiB");
        // 48 MiB is far below the 128 MiB bound, so keeping the body in memory would push the peak
        // past this limit.
        EXPECT_LT(peak, resident_before + (std::uint64_t{48} << 20)) << "the artefact was held in memory";
        // Sent bytes count what the server handed to the socket in 256 KiB pieces: an announced
        // size must be refused before much is read, while an unannounced body may run past 128 MiB
        // but must stop well short of 600.
        if (c.announced) EXPECT_LT(sent, std::uint64_t{64} << 20) << "the body was read";
        else EXPECT_LT(sent, std::uint64_t{200} << 20) << "read on past the bound";
        EXPECT_EQ(op("install").value, "no verified update has been downloaded");
        EXPECT_EQ(read_file(exe), kOldBuild);
        EXPECT_EQ(files_in_dir(), std::vector<std::string>{"velmor-tracker"});
    }
    ::unsetenv("TMPDIR");
}

TEST_F(UpdaterTest, AnExecutableThatCannotBeReplacedKeepsTheDownloadForAnotherTry) {
    // The target is a file in /proc, so the install fails only after a download that verified.
    configure(settings(), "/proc/version");  // a directory no one can create files in
    publish_signed("1.2.0", kNewBuild);
    ASSERT_TRUE(op("download").ok);
    OpAnswer install = op("install");
    EXPECT_FALSE(install.ok);
    // rfind at position 0 can only match at the start, so this checks the prefix while the rest of
    // the message may vary.
    EXPECT_EQ(install.value.get<std::string>().rfind("failed to install the update: /proc is not writable: ", 0), 0u)
        << install.value;
    // Still downloaded: the next try fails the same way, not for want of a download.
    EXPECT_EQ(op("install").value, install.value);
}

// What installs that never reached their rename left beside the program goes at the next
// start and at the next install; nothing else does, whatever it is called.
TEST_F(UpdaterTest, CopiesLeftByUnfinishedInstallsAreRemovedAtStartAndAtTheNextInstall) {
    // A file outside the swept directory, reached through the symlink case, must survive the sweep
    // along with the link.
    const fs::path outside = dir / "outside";
    fs::create_directory(outside);
    std::ofstream(outside / "kept", std::ios::binary) << "elsewhere";
    struct Case {
        const char* what;
        const char* name;
        std::function<void(const fs::path&)> make;
        bool removed;
    };
    // Returns a maker that writes the bytes and then sets the mode, so each case chooses a copy's
    // size and permissions.
    auto file = [](mode_t mode, std::string bytes) {
        return [mode, bytes](const fs::path& p) {
            std::ofstream(p, std::ios::binary) << bytes;
            ::chmod(p.c_str(), mode);
        };
    };
    // The descriptor with an exclusive flock stays open through the start and the install,
    // standing in for an install still running; it is closed near the end.
    int held = -1;
    // Only a leading dot, the executable's name, ".update-" and exactly six letters or digits make
    // a copy's name; even among such names, a held lock, a hard link to the program, a symlink or
    // a folder is kept.
    const Case cases[] = {
        {"a copy killed mid-way", ".velmor-tracker.update-Ab12Cd", file(0600, kNewBuild.substr(0, 4096)), true},
        {"a whole copy killed before its rename", ".velmor-tracker.update-zZ9y8X", file(0755, kNewBuild), true},
        {"a copy a running install holds", ".velmor-tracker.update-Held01",
         [&](const fs::path& p) {
             file(0600, "")(p);
             held = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
         },
         false},
        {"the program under a copy's name", ".velmor-tracker.update-Prog01",
         [&](const fs::path& p) { fs::create_hard_link(exe, p); }, false},
        {"a link to a file elsewhere", ".velmor-tracker.update-Link01",
         [&](const fs::path& p) { fs::create_symlink(outside / "kept", p); }, false},
        {"a folder", ".velmor-tracker.update-Dir001", [](const fs::path& p) { fs::create_directory(p); }, false},
        {"five letters", ".velmor-tracker.update-Abcde", file(0600, "x"), false},
        {"seven letters", ".velmor-tracker.update-Abcdefg", file(0600, "x"), false},
        {"not a letter or digit", ".velmor-tracker.update-Abc.de", file(0600, "x"), false},
        {"another program's copy", ".other-program.update-Ab12Cd", file(0600, "x"), false},
        {"without the leading dot", "velmor-tracker.update-Ab12Cd", file(0600, "x"), false},
    };
    for (const Case& c : cases) c.make(dir / c.name);

    // A new updater's configure acts as a start, and a start sweeps the directory.
    configure(settings());  // as at a start
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed) << c.what;
    EXPECT_EQ(read_file(exe), kOldBuild);
    EXPECT_EQ(read_file(outside / "kept"), "elsewhere");

    // The next install sweeps too, before and beside its own copy, and still installs.
    file(0600, "partial")(dir / ".velmor-tracker.update-Late01");
    // Late01 appears only after the start, so only the install's own sweep can remove it.
    publish_signed("1.2.0", kNewBuild);
    ASSERT_TRUE(op("download").ok);
    OpAnswer install = op("install");
    ASSERT_TRUE(install.ok) << install.value;
    EXPECT_EQ(read_file(exe), kNewBuild);
    EXPECT_FALSE(fs::exists(dir / ".velmor-tracker.update-Late01"));
    EXPECT_TRUE(fs::exists(dir / ".velmor-tracker.update-Held01")) << "a running install's copy was taken";
    ::close(held);
    // Once the descriptor is closed the lock is gone, so the next start removes the copy.
    configure(settings());
    EXPECT_FALSE(fs::exists(dir / ".velmor-tracker.update-Held01")) << "its install has ended";
}

// The program is killed while the install copies: the copy stays (private, under its
// temporary name), the program is untouched, and the next start removes the copy.
TEST(UpdateInstall, ACopyLeftByAKilledInstallGoesAtTheNextStart) {
    // The child runs the install itself, so killing it leaves exactly what a killed program would;
    // no download or updater is involved until the final start.
    char tmpl[] = "/tmp/velmor-install-kill-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const fs::path exe = dir / "velmor-tracker";
    std::ofstream(exe, std::ios::binary) << kOldBuild;
    fs::permissions(exe, fs::perms(0755));
    // A download large enough that the copy is still running when the kill lands.
    const fs::path download = dir / "download";
    // ftruncate gives a 256 MiB file without writing it, large enough that copying it takes long
    // enough to be interrupted.
    const int source = ::open(download.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(source, 0);
    ASSERT_EQ(::ftruncate(source, off_t{256} << 20), 0);

    // Lists the entries whose names start with the temporary copy's prefix, whatever follows the
    // prefix.
    auto copies = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(".velmor-tracker.update-", 0) == 0) out.push_back(e.path());
        return out;
    };
    bool killed_mid_copy = false;
    // The kill may land after the copy has been renamed into place, so up to five attempts are
    // made, each restoring the old build first.
    for (int attempt = 0; attempt < 5 && !killed_mid_copy; ++attempt) {
        std::ofstream(exe, std::ios::binary | std::ios::trunc) << kOldBuild;
        // The watch reports creations in the directory, so the parent's read returns once the
        // child has created its copy.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // _exit ends the child without running atexit handlers or flushing the stdio buffers it
        // shares with the parent.
        if (child == 0) {
            (void)replace_file_atomically(exe, source, std::uint64_t{256} << 20);
            ::_exit(0);
        }
        char events[4096];
        const ssize_t got = ::read(watch, events, sizeof events);  // the copy is there
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(watch);
        ASSERT_GT(got, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        // An attempt counts as a mid-copy kill only if the program is still the old build and
        // exactly one copy remains.
        killed_mid_copy = read_file(exe) == kOldBuild && copies().size() == 1;
    }
    ASSERT_TRUE(killed_mid_copy) << "the kill never landed during the copy";
    const std::vector<fs::path> left = copies();
    // The abandoned copy is open only to its owner, mode 0600, although the program is 0755.
    EXPECT_EQ(fs::status(left[0]).permissions() & fs::perms::all, fs::perms(0600));

    // Configuring an updater with null settings still sweeps the leftover copy and leaves the
    // program as the old build.
    auto updater = make_updater(UpdaterOptions{exe});
    updater->configure(ExtensionContext{"Velmor Tracker", "com.velmor.tracker.pro", "1.1.0", nullptr, {}});
    EXPECT_TRUE(copies().empty());
    EXPECT_EQ(read_file(exe), kOldBuild);
    ::close(source);
    fs::remove_all(dir);
}

TEST_F(UpdaterTest, AnOldSignedReleaseDoesNotPassAsANewOne) {
    const auto old_build = bytes_of(kNewBuild);
    // Signed with version 1.0.0, then edited to 9.9.9 after signing; 13 is the length of
    // "version:1.0.0", and the edit breaks the global signature.
    std::string edited = signer.signature_file(old_build, false, "timestamp:1767225600\tversion:1.0.0");
    edited.replace(edited.find("version:1.0.0"), 13, "version:9.9.9");
    struct Case {
        const char* name;
        std::string signature;
        std::string error;
    };
    // A comment names a version only when it holds exactly one version field, matched whole; two
    // versions, a trailing x, or a version that appears only in the file name all count as none,
    // and a genuine 1.0.0 signature fails against the offered 9.9.9.
    const Case cases[] = {
        {"genuinely signed as 1.0.0", signer.release_signature(old_build, "1.0.0"),
         "invalid release signature: the signature is for version 1.0.0, not 9.9.9"},
        {"signed with no version", signer.signature_setting(old_build, false),
         "invalid release signature: the signature names no version"},
        {"the version only in the file name",
         testing::base64(bytes_of(signer.signature_file(old_build, false, "timestamp:1\tfile:velmor-tracker-9.9.9"))),
         "invalid release signature: the signature names no version"},
        {"two versions named",
         testing::base64(bytes_of(signer.signature_file(old_build, false, "version:9.9.9 version:1.0.0"))),
         "invalid release signature: the signature names no version"},
        {"a version with something after it",
         testing::base64(bytes_of(signer.signature_file(old_build, false, "version:9.9.9x"))),
         "invalid release signature: the signature names no version"},
        {"the version edited into the comment", testing::base64(bytes_of(edited)),
         "signature verification failed: the trusted comment was altered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(settings());
        publish("9.9.9", kNewBuild, c.signature);
        EXPECT_EQ(op("check").value, c.error);
        EXPECT_EQ(op("download").value, c.error);
        EXPECT_EQ(op("download_and_install").value, c.error);
    }
    // Every error came from the manifest or the signature, so the artefact path was never
    // requested.
    EXPECT_EQ(server.count("/velmor-tracker-9.9.9"), 0u) << "the artefact was fetched";
    EXPECT_EQ(read_file(exe), kOldBuild);
}

TEST_F(UpdaterTest, ReleaseUrlsAndRedirectsMustBeHttps) {
    struct Case {
        const char* name;
        std::string url;
        std::string moved_to;  // "/moved" redirects there when set
        std::string error;     // empty: the download succeeds
    };
    // The artefact URL must be https unless every endpoint is on loopback, as here; even then a
    // redirect may lead only to another loopback URL, and a redirect to itself ends as too many
    // redirects.
    const Case cases[] = {
        {"plain http off loopback", "http://198.51.100.7/velmor-tracker", "",
         "refused a release URL that is not https: http://198.51.100.7/velmor-tracker"},
        {"another scheme", "ftp://127.0.0.1/velmor-tracker", "",
         "refused a release URL that is not https: ftp://127.0.0.1/velmor-tracker"},
        {"a redirect to plain http off loopback", server.url("/moved"), "http://198.51.100.7/velmor-tracker",
         "refused a release URL that is not https: http://198.51.100.7/velmor-tracker"},
        {"a redirect that never ends", server.url("/moved"), server.url("/moved"),
         "network request failed: " + server.url("/moved") + ": too many redirects"},
        {"a redirect on loopback in a loopback build", server.url("/moved"), server.url("/velmor-tracker-1.2.0"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(settings());
        // publish_signed sets up the artefact route, then the manifest is replaced by one naming
        // the case's URL at the top level.
        publish_signed("1.2.0", kNewBuild);
        json manifest = {{"version", "1.2.0"},
                         {"url", c.url},
                         {"signature", signer.release_signature(bytes_of(kNewBuild), "1.2.0")}};
        server.route("/latest.json", {200, manifest.dump(), "application/json"});
        // Set again in each case, since route drops any earlier Location for /moved.
        if (!c.moved_to.empty()) server.redirect("/moved", 302, c.moved_to);
        OpAnswer download = op("download");
        if (c.error.empty()) {
            EXPECT_TRUE(download.ok) << download.value;
        } else {
            EXPECT_EQ(download.value, c.error);
        }
    }
    EXPECT_EQ(read_file(exe), kOldBuild);
}

TEST_F(UpdaterTest, LoopbackIsPlainHttpOnlyWhenEveryEndpointIsOnLoopback) {
    // An https endpoint that is not on loopback turns off plain http for every endpoint, so the
    // loopback one is refused without a request and the other one cannot be reached.
    publish_signed("1.2.0", kNewBuild);
    json s = settings();
    s["endpoints"] = {server.url("/latest.json"), "https://0.0.0.0:1/latest.json"};
    configure(s);
    OpAnswer a = op("check");
    EXPECT_FALSE(a.ok) << a.value;
    EXPECT_TRUE(server.paths().empty()) << "plain http was fetched in a build with a real endpoint";

    struct Case {
        const char* url;
        bool loopback_allowed;
        bool accepted;
    } cases[] = {
        {"https://velmor.app/downloads/tracker/latest.json", false, true},
        {"https://127.0.0.1/x", false, true},
        {"http://velmor.app/x", false, false},
        {"http://127.0.0.1:8080/x", false, false},
        {"http://127.0.0.1:8080/x", true, true},
        {"http://[::1]:8080/x", true, true},
        {"http://velmor.app/x", true, false},
        {"file:///etc/passwd", true, false},
        {"not a url", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_release_url(c.url, c.loopback_allowed).ok(), c.accepted) << c.url << " " << c.loopback_allowed;
    // localhost counts as loopback, and an empty endpoint list does not count as on loopback.
    EXPECT_TRUE(release_endpoints_on_loopback({"http://127.0.0.1:1/a", "https://localhost/b"}));
    EXPECT_FALSE(release_endpoints_on_loopback({"http://127.0.0.1:1/a", "https://velmor.app/b"}));
    EXPECT_FALSE(release_endpoints_on_loopback({}));
}

// The updater's requests trust what every other request of the program trusts: the
// compiled-in roots, not a root the environment names.
TEST_F(UpdaterTest, HttpsIsCheckedAgainstTheCompiledInRootsOnly) {
    // The server's certificate is self-signed, so only a root the environment offers could make it
    // trusted.
    velmor::testing::SelfSignedServer tls;
    ASSERT_GT(tls.port(), 0) << "openssl s_server did not start";
    json s = settings();
    s["endpoints"] = {tls.url("/latest.json")};
    configure(s);
    // The certificate is offered as a root only around the check, which must still fail with a
    // certificate error.
    tls.offer_as_roots(true);
    OpAnswer check = op("check");
    tls.offer_as_roots(false);
    EXPECT_FALSE(check.ok);
    const std::string text = check.value.get<std::string>();
    EXPECT_EQ(text.rfind("network request failed: " + tls.url("/latest.json") + ": ", 0), 0u) << text;
    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
}

TEST(UpdateVersions, TheSignedVersionMustBeTheOfferedOneAndNewer) {
    // Each signed version is checked against the offered one and the running 1.1.0: a v prefix and
    // build metadata do not matter, a pre-release is a different version, an equal or older one is
    // not newer, and an empty comment names none.
    const Version running = *parse_version("1.1.0");
    struct Case {
        const char* comment;
        const char* offered;
        const char* error;  // null: holds
    } cases[] = {
        {"timestamp:1\tfile:velmor-tracker-1.2.0\tversion:1.2.0", "1.2.0", nullptr},
        {"version:v1.2.0+build.5", "1.2.0", nullptr},
        {"version:1.2.0-rc.1", "1.2.0", "invalid release signature: the signature is for version 1.2.0-rc.1, not 1.2.0"},
        {"version:1.1.0", "1.1.0", "invalid release signature: the signed version 1.1.0 is not newer than 1.1.0"},
        {"version:1.0.0", "1.0.0", "invalid release signature: the signed version 1.0.0 is not newer than 1.1.0"},
        {"", "1.2.0", "invalid release signature: the signature names no version"},
    };
    for (const auto& c : cases) {
        auto held = check_signed_version(c.comment, *parse_version(c.offered), running);
        if (c.error) {
            ASSERT_FALSE(held.ok()) << c.comment;
            EXPECT_EQ(held.error().display(), c.error) << c.comment;
        } else {
            EXPECT_TRUE(held.ok()) << c.comment << ": " << held.error().display();
        }
    }
}

TEST(UpdateVersions, OrderBySemanticVersionPrecedence) {
    // Each neighbouring pair must order both ways: numeric identifiers compare as numbers, so
    // beta.2 < beta.11 and 1.1.0 < 1.10.0; fewer pre-release fields come first, as alpha <
    // alpha.1; and a release follows its pre-releases.
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                               "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "1.10.0", "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_LT(compare_versions(*a, *b), 0);
        EXPECT_GT(compare_versions(*b, *a), 0);
    }
    // A v prefix and build metadata are ignored when comparing, so these two versions are equal.
    EXPECT_EQ(compare_versions(*parse_version("1.1.0+build.1"), *parse_version("v1.1.0")), 0);
    // Refused: too few or too many parts, a leading zero, a part that is not a number, empty text,
    // an empty pre-release, an empty identifier and a leading minus.
    for (const char* bad : {"1.1", "1.1.0.0", "01.1.0", "1.x.0", "", "1.1.0-", "1.1.0-a..b", "-1.1.0"}) {
        EXPECT_FALSE(parse_version(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace velmor::shell
