// The page's capture cycle and re-upload pass in the real WebKitGTK window of the virtual
// desktop, with the program's own commands (real capture of the Xvfb screen, real queue.db,
// real activity monitor) and the fake Velmor service on loopback. The probe page runs the
// page's own modules: one cycle with the service up, one with its port refusing connections
// followed by three passes, then one pass with the service back; an outage of error answers;
// two identical captures of which one waits in the queue.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "fake_service.hpp"
#include "tracking_probe.hpp"

namespace {

using nlohmann::json;
using velmor::testing::ProbeCall;
using velmor::testing::TrackingProbeRun;

std::string sha256_hex(const std::vector<unsigned char>& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

json control_json(const velmor::testing::FakeService& svc, const std::string& method, const std::string& path,
                  const std::string& body = "") {
    auto answer = svc.control(method, path, body);
    if (answer.status < 200 || answer.status > 299) throw std::runtime_error(path + ": " + answer.body);
    return answer.body.empty() ? json() : json::parse(answer.body);
}

// The file part of each logged screenshot batch, with the metadata sha256 sent beside it.
struct SentShot {
    std::string local_uuid, meta_sha256, file_sha256, filename, content_type;
    int status;
};
std::vector<SentShot> sent_screenshots(const velmor::testing::FakeService& svc) {
    std::vector<SentShot> out;
    for (const auto& r : control_json(svc, "GET", "/__control/requests?path=/api/tracker/v2/screenshots/batch")) {
        if (r["method"] != "POST") continue;
        SentShot s{};
        s.status = r["status"].is_number() ? r["status"].get<int>() : 0;
        for (const auto& p : r["body"]["parts"]) {
            const std::string name = p["name"];
            if (name == "metadata[0][local_uuid]") s.local_uuid = p["value"];
            if (name == "metadata[0][sha256]") s.meta_sha256 = p["value"];
            if (name == "files[]") {
                s.file_sha256 = p["sha256"];
                s.filename = p["filename"];
                s.content_type = p["contentType"];
            }
        }
        out.push_back(s);
    }
    return out;
}

// The SHA-256 of each capture file the program read for the page, by path, in order: the
// read_capture_file answers, and the first capture's file read ahead with a capture's answer.
// The page asks for bytes, so every answer it got is bytes.
std::vector<std::pair<std::string, std::string>> reads(const std::vector<ProbeCall>& calls) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : calls) {
        if (c.name == "capture_screenshot" && c.ahead) {
            EXPECT_EQ(c.ahead->name, "read_capture_file");
            out.emplace_back(c.ahead->args.value("path", ""), sha256_hex(*c.ahead->bytes));
        }
        if (c.name != "read_capture_file" || !c.ok) continue;
        EXPECT_TRUE(c.bytes) << "a JSON answer: " << c.answer.substr(0, 40);
        if (c.bytes) out.emplace_back(c.args.value("path", ""), sha256_hex(*c.bytes));
    }
    return out;
}

TEST(CaptureCycleInTheRealWindow, UploadsOnlineQueuesWhenRefusedAndSendsTheQueueWhenTheServiceIsBack) {
    auto svc = velmor::testing::FakeService::start();
    ASSERT_TRUE(svc.ok()) << svc.error();
    const json token = control_json(**svc, "POST", "/__control/issue-token", "{}");
    const std::string down = velmor::testing::refused_origin();

    TrackingProbeRun run("/road", {{"service", (*svc)->web_base()}, {"down", down}, {"accessToken", token["access_token"]}});
    ASSERT_EQ(run.run(150), 0) << "the probe did not report";
    const json r = run.report();
    ASSERT_FALSE(r.contains("threw")) << r.dump(2) << "\nthe service saw:\n"
                                      << control_json(**svc, "GET", "/__control/requests").dump(1);
    const auto calls = run.calls();

    // The captures the program made, in order.
    std::vector<json> captures;
    for (const auto& c : calls)
        if (c.name == "capture_screenshot" && c.ok) captures.push_back(json::parse(c.answer)["captures"]);
    ASSERT_EQ(captures.size(), 2u) << r.dump(2);
    const json first = captures[0][0], second = captures[1][0];
    EXPECT_EQ(first["width"], 1920);
    EXPECT_EQ(first["height"], 1080);

    // With the service up: the fake holds the PNG whose SHA-256 is the capture's, the preview
    // read the same bytes back through read_capture_file and shows them, the capture file is
    // gone and nothing was queued.
    const json& up = r["up"];
    EXPECT_TRUE(r["online"].get<bool>());
    EXPECT_TRUE(up["errorText"].is_null()) << up.dump(2);
    EXPECT_EQ(up["queue"], (json{{"segments", json::array()}, {"screenshots", json::array()}}));
    const auto shots = sent_screenshots(**svc);
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[0].status, 200);
    EXPECT_EQ(shots[0].local_uuid, up["lastCapture"]["id"]);
    EXPECT_EQ(shots[0].meta_sha256, first["sha256"]);
    EXPECT_EQ(shots[0].file_sha256, first["sha256"]);
    EXPECT_EQ(shots[0].content_type, "image/png");
    EXPECT_EQ(shots[0].filename, "screenshot-" + shots[0].local_uuid + ".png");
    EXPECT_EQ(up["preview"], (json{{"width", 1920}, {"height", 1080}}));
    const auto read_back = reads(calls);
    ASSERT_FALSE(read_back.empty());
    EXPECT_EQ(read_back.front(), (std::pair<std::string, std::string>{first["path"], first["sha256"]}));
    EXPECT_FALSE(std::filesystem::exists(first["path"].get<std::string>()));
    const json state = control_json(**svc, "GET", "/__control/state");
    ASSERT_GE(state["screenshots"].size(), 1u);
    EXPECT_EQ(up["lastCapture"]["remoteId"], state["screenshots"][0]["id"]);

    // With the port refusing connections: WebKit's own transport text, everything queued,
    // and three passes later every row is still pending with no attempt counted.
    const json& dn = r["down"];
    EXPECT_EQ(dn["errorText"], "Load failed") << dn.dump(2);
    ASSERT_EQ(dn["queue"]["segments"].size(), 1u);
    ASSERT_EQ(dn["queue"]["screenshots"].size(), 1u);
    const json row = dn["queue"]["screenshots"][0];
    EXPECT_EQ(row["sha256"], second["sha256"]);
    EXPECT_EQ(row["file_path"], second["path"]);
    EXPECT_EQ(dn["lastCapture"]["remoteId"], nullptr);
    ASSERT_EQ(r["passesDown"].size(), 3u);
    for (const auto& pass : r["passesDown"]) {
        for (const auto* kind : {"segments", "screenshots"}) {
            ASSERT_EQ(pass["queue"][kind].size(), 1u) << pass.dump(2);
            EXPECT_EQ(pass["queue"][kind][0]["status"], "pending");
            EXPECT_EQ(pass["queue"][kind][0]["attempts"], 0);
            EXPECT_EQ(pass["queue"][kind][0]["last_attempt_at"], nullptr);
        }
    }

    // Service back: one pass sends both rows; the PNG came from the capture file through
    // read_capture_file, and its SHA-256 is the row's.
    EXPECT_EQ(r["back"]["queue"], (json{{"segments", json::array()}, {"screenshots", json::array()}})) << r["back"].dump(2);
    EXPECT_EQ(shots[1].local_uuid, row["local_uuid"]);
    EXPECT_EQ(shots[1].status, 200);
    EXPECT_EQ(shots[1].file_sha256, row["sha256"]);
    EXPECT_EQ(read_back.back(), (std::pair<std::string, std::string>{second["path"], row["sha256"]}));
    EXPECT_FALSE(std::filesystem::exists(second["path"].get<std::string>()));
    const json after = control_json(**svc, "GET", "/__control/state");
    EXPECT_EQ(after["segments"].size(), 2u);
}

// An hour of a service in trouble, as the batches meet it: 503s, 429s, a proxy's HTML page, a
// captive portal's 200 page. None of it is the service's verdict on a record: no attempt is
// counted, and once the service answers again everything arrives.
TEST(CaptureCycleInTheRealWindow, AnOutageOfErrorAnswersLosesNothing) {
    auto svc = velmor::testing::FakeService::start();
    ASSERT_TRUE(svc.ok()) << svc.error();
    const json token = control_json(**svc, "POST", "/__control/issue-token", "{}");
    const json batches = json::array({"/api/tracker/v2/segments/batch", "/api/tracker/v2/screenshots/batch"});
    const json faults = json::array({
        {{"status", 503}, {"paths", batches}, {"count", 3}},
        {{"status", 429}, {"paths", batches}, {"count", 2}, {"body", {{"message", "Too Many Attempts."}}}},
        {{"status", 502}, {"paths", batches}, {"count", 2}, {"body", "<html><body>Bad Gateway</body></html>"},
         {"contentType", "text/html"}},
        {{"status", 200}, {"paths", batches}, {"count", 2}, {"body", "<html>Wi-Fi sign-in</html>"},
         {"contentType", "text/html"}},
    });
    control_json(**svc, "POST", "/__control/faults", faults.dump());

    TrackingProbeRun run("/outage", {{"service", (*svc)->web_base()}, {"down", ""}, {"accessToken", token["access_token"]}});
    ASSERT_EQ(run.run(150), 0) << "the probe did not report";
    const json r = run.report();
    ASSERT_FALSE(r.contains("threw")) << r.dump(2);

    ASSERT_EQ(r["cycle"]["queue"]["segments"].size(), 1u) << r.dump(2);
    ASSERT_EQ(r["cycle"]["queue"]["screenshots"].size(), 1u) << r.dump(2);
    const std::string file = r["cycle"]["queue"]["screenshots"][0]["file_path"];
    const auto& passes = r["passes"];
    ASSERT_FALSE(passes.empty());
    for (const auto& pass : passes)
        for (const auto* kind : {"segments", "screenshots"})
            for (const auto& row : pass["queue"][kind]) {
                EXPECT_EQ(row["status"], "pending") << pass.dump(2);
                EXPECT_EQ(row["attempts"], 0) << pass.dump(2);
            }
    EXPECT_EQ(passes.back()["queue"], (json{{"segments", json::array()}, {"screenshots", json::array()}}))
        << passes.dump(2);
    EXPECT_EQ(control_json(**svc, "GET", "/__control/faults"), json::array()) << "every fault was met";
    const json state = control_json(**svc, "GET", "/__control/state");
    EXPECT_EQ(state["segments"].size(), 1u);
    EXPECT_EQ(state["screenshots"].size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A still screen captured twice is one capture file. The first capture waits in the queue;
// uploading the second must not take the file from under it.
TEST(CaptureCycleInTheRealWindow, TwoIdenticalCapturesKeepTheirFileForTheQueuedOne) {
    auto svc = velmor::testing::FakeService::start();
    ASSERT_TRUE(svc.ok()) << svc.error();
    const json token = control_json(**svc, "POST", "/__control/issue-token", "{}");
    TrackingProbeRun run("/twins", {{"service", (*svc)->web_base()},
                                    {"down", velmor::testing::refused_origin()},
                                    {"accessToken", token["access_token"]}});
    ASSERT_EQ(run.run(150), 0) << "the probe did not report";
    const json r = run.report();
    ASSERT_FALSE(r.contains("threw")) << r.dump(2);

    std::vector<json> captures;
    for (const auto& c : run.calls())
        if (c.name == "capture_screenshot" && c.ok) captures.push_back(json::parse(c.answer)["captures"][0]);
    ASSERT_EQ(captures.size(), 2u);
    ASSERT_EQ(captures[0]["path"], captures[1]["path"]) << "the screen changed between the captures";

    ASSERT_EQ(r["queued"]["screenshots"].size(), 1u) << r.dump(2);
    const json queued = r["queued"]["screenshots"][0];
    EXPECT_TRUE(r["uploaded"]["errorText"].is_null()) << r.dump(2);
    EXPECT_EQ(r["uploaded"]["queue"]["screenshots"], json::array({queued})) << "the queued row is untouched";

    // The pass sent the queued row with the PNG read back from the shared file.
    EXPECT_EQ(r["back"]["queue"], (json{{"segments", json::array()}, {"screenshots", json::array()}})) << r.dump(2);
    EXPECT_TRUE(r["back"]["errorText"].is_null()) << r.dump(2);
    const auto shots = sent_screenshots(**svc);
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[1].local_uuid, queued["local_uuid"]);
    EXPECT_EQ(shots[1].status, 200);
    EXPECT_EQ(shots[1].file_sha256, queued["sha256"]);
    EXPECT_FALSE(std::filesystem::exists(queued["file_path"].get<std::string>())) << "gone with the last row";
}

}  // namespace

namespace {

// The capture file reaches the page as bytes: exactly the PNG, whose SHA-256 the page itself
// finds to be the capture's. The byte path refuses what the command refuses, with its texts.
TEST(CaptureBytesInTheRealWindow, ThePageGetsThePngAndTheRefusalsOfTheCommand) {
    namespace fs = std::filesystem;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(xdg, nullptr) << "runs inside the virtual desktop";
    const fs::path data = fs::path(xdg) / "com.velmor.tracker.pro";
    const fs::path captures = data / "captures";
    fs::create_directories(captures);
    const fs::path outside = fs::path(xdg) / "outside.bin";
    { std::ofstream(outside.string()) << std::string(64, 'x'); }
    const fs::path link = captures / ("capture-" + std::string(64, 'a') + "-0.bin");
    fs::create_symlink(outside, link);
    const std::string outside_text = "capture not supported: attempted to access path outside app data dir";
    const std::map<std::string, std::string> refusals = {
        {"beyond the data directory", outside.string()},
        {"outside the captures folder", (data / "queue.db").string()},
        {"a link", link.string()},
        {"a missing file", (captures / ("capture-" + std::string(64, 'b') + "-0.bin")).string()},
    };
    TrackingProbeRun run("/bytes", {{"refusals", refusals}});
    ASSERT_EQ(run.run(120), 0) << "the probe did not report";
    const json r = run.report();
    ASSERT_FALSE(r.contains("threw")) << r.dump(2);

    EXPECT_EQ(r["type"], "[object Uint8Array]");
    EXPECT_EQ(r["head"], (json{137, 80, 78, 71, 13, 10, 26, 10}));
    EXPECT_EQ(r["digest"], r["capture"]["sha256"]);
    // The first read was answered from the bytes read ahead with the capture, the second by a
    // read of its own; each answer kept its bytes through the calls after it.
    EXPECT_EQ(r["again"], r["capture"]["sha256"]);
    EXPECT_EQ(r["firstAfterwards"], r["capture"]["sha256"]);
    EXPECT_EQ(r["distinctBuffers"], true);
    // The next capture's read was answered ahead as well, in the buffer made for it meanwhile.
    EXPECT_EQ(r["next"]["digest"], r["next"]["capture"]["sha256"]);
    std::size_t ahead = 0, trips = 0;
    for (const auto& c : run.calls()) {
        if (c.name == "capture_screenshot" && c.ahead) {
            ++ahead;
            EXPECT_EQ(c.ahead->bytes->size(), (ahead == 1 ? r["length"] : r["next"]["length"]).get<std::size_t>());
        }
        const std::string path = c.args.value("path", "");
        if (c.name == "read_capture_file" && (path == r["capture"]["path"] || path == r["next"]["capture"]["path"])) ++trips;
    }
    EXPECT_EQ(ahead, 2u);
    EXPECT_EQ(trips, 1u) << "only the second read of the first capture made a trip";
    EXPECT_EQ(fs::file_size(outside), 64u) << "the file behind the link is untouched";
    const std::map<std::string, std::string> texts = {
        {"beyond the data directory", outside_text},
        {"outside the captures folder", outside_text},
        {"a link", outside_text},
        {"a missing file", "io error: No such file or directory (os error 2)"},
    };
    for (const auto& [what, text] : texts) {
        SCOPED_TRACE(what);
        EXPECT_EQ(r["refused"][what], (json{{"ok", false}, {"type", "string"}, {"value", text}}));
    }
    // Every read the page made was answered as bytes, the refusals as their texts.
    for (const auto& c : run.calls()) {
        if (c.name != "read_capture_file") continue;
        EXPECT_EQ(c.ok, c.bytes != nullptr) << c.args.dump();
    }
}

}  // namespace
