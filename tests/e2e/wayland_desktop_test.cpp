// The program on a Wayland desktop: sway on its headless backend, no X display, and the
// screenshot portal on the session bus as tests/desktop/run-in-desktop --wayland sets it up.
// Each suite runs in its own desktop (see CMakeLists.txt): WaylandDesktop with a working
// portal, WaylandRefusingPortal with one that answers every screenshot with a failure,
// WaylandWithoutPortal with none on the bus.
#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "config/app_context.hpp"
#include "main/extensions.hpp"
#include "main/program.hpp"
#include "probe_page.hpp"
#include "shell/app.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace velmor;

json swaymsg(const std::string& what) {
    std::string out;
    if (FILE* p = ::popen(("swaymsg -r -t " + what).c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return json::parse(out, nullptr, false);
}

// The compositor's one output, in physical pixels.
std::pair<unsigned, unsigned> output_size() {
    const json outputs = swaymsg("get_outputs");
    if (!outputs.is_array() || outputs.size() != 1) return {0, 0};
    const json& mode = outputs[0]["current_mode"];
    return {mode.value("width", 0u), mode.value("height", 0u)};
}

// Every window the compositor shows, found in its tree.
void collect_views(const json& node, std::vector<json>& views) {
    if (node.contains("pid") && node.value("type", "") != "output" && node.value("type", "") != "workspace")
        views.push_back(node);
    for (const char* key : {"nodes", "floating_nodes"})
        if (node.contains(key))
            for (const json& child : node[key]) collect_views(child, views);
}

std::vector<json> views() {
    std::vector<json> out;
    collect_views(swaymsg("get_tree"), out);
    return out;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

// What the probe page saw, and everything the process wrote to standard error meanwhile.
struct ProbeRun {
    int status = -1;
    json result;
    std::string stderr_text;
    bool wayland_display = false;
};

// The program as main() assembles it (setup hook, dispatcher, grants, extensions), with the
// probe page in the tracker window; ends when the probe reports, or after `limit`.
ProbeRun run_probe(const std::string& scenario, unsigned limit_s = 90) {
    ProbeRun run;
    const auto context = config::build_app_context();
    const auto extensions = app::build_extensions();
    auto cfg = app::program_config(context, app::extension_operations(extensions, context));
    cfg.pages = std::make_shared<config::testing::ProbePages>(context.content_security_policy);
    cfg.window.url = "probe.html#" + scenario;
    std::function<void()> exit_app;
    auto dispatch = cfg.commands;
    cfg.commands = [&, dispatch](shell::CommandCall call) {
        if (call.name != "report") return dispatch(std::move(call));
        run.result = call.args->value("result", json());
        call.reply.success(nullptr);
        exit_app();
        return true;
    };
    ::testing::internal::CaptureStderr();
    auto built = shell::App::build(std::move(cfg));
    if (!built) {
        run.stderr_text = ::testing::internal::GetCapturedStderr();
        ADD_FAILURE() << built.error();
        return run;
    }
    shell::ShellHandle handle = (*built)->handle();
    exit_app = [&handle] { handle.windows()->request_exit(0); };
    guint limit = g_timeout_add_seconds(
        limit_s, [](gpointer h) -> gboolean {
            static_cast<shell::ShellHandle*>(h)->windows()->request_exit(99);
            return G_SOURCE_REMOVE;
        }, &handle);
    run.wayland_display = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
    run.status = (*built)->run();
    if (run.status != 99) g_source_remove(limit);
    run.stderr_text = ::testing::internal::GetCapturedStderr();
    return run;
}

// An activity snapshot on a desktop that has no X display: unsupported, nothing counted.
void expect_activity_unsupported(const json& outcome) {
    ASSERT_EQ(outcome["ok"], true) << outcome;
    const json& s = outcome["value"];
    EXPECT_EQ(s["supported"], false) << s;
    EXPECT_EQ(s["permission_required"], false);
    EXPECT_EQ(s["keyboard_count"], 0);
    EXPECT_EQ(s["mouse_count"], 0);
    EXPECT_EQ(s["active_percent"], 0);
    EXPECT_EQ(s["last_error"], "no X display");
}

fs::path captures_folder() {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "com.velmor.tracker.pro" / "captures";
}

std::size_t files_in(const fs::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
}

TEST(WaylandDesktop, TheTrackerWindowOpensAsAWaylandClient) {
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
    velmor::testing::ChildProcess program({VELMOR_BINARY_DIR "/velmor-tracker"}, true);
    ASSERT_GT(program.pid(), 0);
    // The program's output is read all along, so that it never waits on a full pipe.
    std::mutex mutex;
    std::string log;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            if (auto line = program.read_line(1s)) {
                std::lock_guard lock(mutex);
                log += *line + "\n";
            }
        }
    });
    json tracker;
    const bool shown = eventually(
        [&] {
            for (const json& v : views())
                if (v.value("pid", 0) == program.pid() && v.value("name", "") == "Velmor Tracker") tracker = v;
            return !tracker.is_null();
        },
        60s);
    const bool running = !program.wait(0s).has_value();
    stop = true;
    reader.join();
    std::lock_guard lock(mutex);
    ASSERT_TRUE(shown) << "no window of the program on the compositor; running: " << running << "\n" << log;
    EXPECT_EQ(tracker["shell"], "xdg_shell") << tracker;  // a Wayland client, not an X11 one
    EXPECT_EQ(tracker["visible"], true);
    EXPECT_TRUE(running) << log;
    EXPECT_EQ(views().size(), 1u);
}

TEST(WaylandDesktop, CaptureGoesThroughThePortalAndActivityIsUnsupported) {
    const auto [width, height] = output_size();
    ASSERT_GT(width, 0u);
    const ProbeRun run = run_probe("/capture");
    ASSERT_EQ(run.status, 0) << "the probe did not report\n" << run.stderr_text;
    EXPECT_TRUE(run.wayland_display);

    const json& capture = run.result["capture"];
    ASSERT_EQ(capture["ok"], true) << capture;
    const json& answer = capture["value"];
    EXPECT_EQ(answer["supported"], true);
    EXPECT_EQ(answer["permission_required"], false);
    EXPECT_EQ(answer["reason"], nullptr);
    ASSERT_EQ(answer["captures"].size(), 1u) << answer << "\n" << run.stderr_text;
    const json& c = answer["captures"][0];
    EXPECT_EQ(c["width"], width);
    EXPECT_EQ(c["height"], height);
    EXPECT_EQ(c["monitor_index"], 0);
    EXPECT_EQ(c["encrypted"], true);
    const fs::path file = c["path"].get<std::string>();
    EXPECT_EQ(file.parent_path(), captures_folder());
    ASSERT_TRUE(fs::exists(file));

    // The file holds the PNG encrypted: 28 bytes longer than the PNG read back through the
    // program, whose header has the output's size.
    const json& png = run.result["png"];
    ASSERT_EQ(png["ok"], true) << png;
    EXPECT_EQ(fs::file_size(file), png["length"].get<std::size_t>() + 28);
    const json& head = png["head"];
    ASSERT_EQ(head.size(), 24u);
    EXPECT_EQ(head[0], 137);
    EXPECT_EQ((std::string{head[12].get<char>(), head[13].get<char>(), head[14].get<char>(), head[15].get<char>()}),
              "IHDR");
    auto be32 = [&](int at) {
        return head[at].get<unsigned>() << 24 | head[at + 1].get<unsigned>() << 16 |
               head[at + 2].get<unsigned>() << 8 | head[at + 3].get<unsigned>();
    };
    EXPECT_EQ(be32(16), width);
    EXPECT_EQ(be32(20), height);
    // The portal's own PNG (the wlroots backend always writes /tmp/out.png) was not left behind.
    EXPECT_FALSE(fs::exists("/tmp/out.png"));

    expect_activity_unsupported(run.result["activity"]);
}

TEST(WaylandRefusingPortal, ACaptureIsLeftOutAndTheProgramGoesOn) {
    const ProbeRun run = run_probe("/capture");
    ASSERT_EQ(run.status, 0) << "the probe did not report\n" << run.stderr_text;
    const json& capture = run.result["capture"];
    ASSERT_EQ(capture["ok"], true) << capture;
    EXPECT_EQ(capture["value"], (json{{"captures", json::array()},
                                      {"permission_required", false},
                                      {"supported", true},
                                      {"reason", nullptr}}));
    EXPECT_NE(run.stderr_text.find("monitor 0 capture failed: the screenshot portal failed\n"), std::string::npos)
        << run.stderr_text;
    EXPECT_EQ(files_in(captures_folder()), 0u);
    expect_activity_unsupported(run.result["activity"]);
}

TEST(WaylandWithoutPortal, CaptureFailsWithTheBackendsTextAndTheProgramGoesOn) {
    const ProbeRun run = run_probe("/capture");
    ASSERT_EQ(run.status, 0) << "the probe did not report\n" << run.stderr_text;
    const json& capture = run.result["capture"];
    ASSERT_EQ(capture["ok"], false) << capture;
    const std::string text = capture["value"].get<std::string>();
    EXPECT_EQ(text.rfind("capture error: no screenshot portal: ", 0), 0u) << text;
    EXPECT_NE(text.find("org.freedesktop.portal.Desktop"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(captures_folder()));  // nothing touched the disk
    expect_activity_unsupported(run.result["activity"]);
}

}  // namespace
