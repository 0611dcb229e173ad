// The program's three extensions as main registers them: their order, their operations
// against the grants, and desktop notifications reaching a Notifications service on the
// test desktop's private session bus.
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "../shell/extensions/fake_notifications.hpp"
#include "../shell/extensions/op_caller.hpp"
#include "common/private_files.hpp"
#include "config/app_context.hpp"
#include "config/permissions.hpp"
#include "main/dispatch.hpp"
#include "main/extensions.hpp"
#include "shell/engine_settings.hpp"
#include "shell/extensions/minisign.hpp"

namespace velmor::app {
namespace {

using nlohmann::json;
using shell::testing::call_op;
using shell::testing::FakeNotificationService;

// The app context is built once for the whole test program; each call builds the extensions anew
// and lists their operations.
std::vector<shell::ShellOperation> registered() {
    static const config::AppContext context = config::build_app_context();
    return extension_operations(build_extensions(), context);
}

// Calls one operation of the notification extension by name, with an empty object when no
// arguments are given.
shell::testing::OpAnswer notification(const std::vector<shell::ShellOperation>& ops, const std::string& name,
                                      json args = json::object()) {
    return call_op(ops, "notification", name, std::move(args));
}

// A Notifications service the desktop itself would start on demand.
bool service_activatable() {
    // With no session bus, the service counts as not startable.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    // Asks the bus daemon which names it can start on demand. The timeout is 5000 ms, and names is
    // null on any failure.
    GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    bool found = false;
    if (names) {
        GVariantIter* it;
        const gchar* name;
        // &s borrows each string from the variant, so name is valid only until names is unreffed.
        g_variant_get(names, "(as)", &it);
        while (g_variant_iter_next(it, "&s", &name)) found = found || g_strcmp0(name, "org.freedesktop.Notifications") == 0;
        g_variant_iter_free(it);
        g_variant_unref(names);
    }
    g_object_unref(bus);
    return found;
}

TEST(Extensions, RegisteredInOrderWithAnOperationForEveryGrant) {
    const auto ops = registered();
    std::vector<std::string> components;
    std::set<std::string> names;
    for (const auto& op : ops) {
        // Operations come grouped by component. A component listed twice with others between them
        // would appear twice in components and fail the check below.
        if (components.empty() || components.back() != op.component) components.push_back(op.component);
        names.insert(op.component + "|" + op.operation);
    }
    EXPECT_EQ(components, (std::vector<std::string>{"notification", "opener", "updater"}));
    std::size_t granted = 0;
    // Every notification or updater grant in the default capability must match a registered
    // operation; there are 20 such grants.
    for (const auto& grant : config::tracker_default_capability().grants) {
        if (grant.component != "notification" && grant.component != "updater") continue;
        ++granted;
        EXPECT_TRUE(names.count(std::string(grant.component) + "|" + std::string(grant.operation)))
            << grant.component << "|" << grant.operation;
    }
    EXPECT_EQ(granted, 20u);
    // The opener has operations, and the page is granted none of them.
    for (const auto& op : ops) {
        if (op.component == "opener") {
            // The tracker window is granted no opener operation, so the page reaches URLs only
            // through the program's own command.
            EXPECT_FALSE(config::is_granted(op.component, op.operation, "tracker", true)) << op.operation;
        }
    }
}

TEST(Extensions, TheUpdatersCompiledInKeyIsAnEd25519MinisignKey) {
    const config::AppContext context = config::build_app_context();
    const auto& settings = context.extension_settings.at("updater");
    // The updater's settings must hold a public key that the minisign parser accepts.
    auto key = shell::minisign::parse_public_key(settings.at("pubkey").get<std::string>());
    EXPECT_TRUE(key.ok()) << key.error().display();
    // The first update endpoint must use https.
    EXPECT_EQ(settings.at("endpoints").at(0).get<std::string>().rfind("https://", 0), 0u);
}

TEST(Notifications, WithoutAServiceNothingIsGranted) {
    // Skipped where the desktop could start a service, since permission would then be granted.
    if (service_activatable()) GTEST_SKIP() << "this desktop starts a Notifications service on demand";
    const auto ops = registered();
    // is_permission_granted answers a boolean; the other three operations answer the text denied.
    EXPECT_EQ(notification(ops, "is_permission_granted").value, false);
    for (const char* name : {"request_permission", "permission_state", "check_permissions"}) {
        auto a = notification(ops, name);
        EXPECT_TRUE(a.ok) << name;
        EXPECT_EQ(a.value, "denied") << name;
    }
    auto sent = notification(ops, "notify", {{"options", {{"title", "Velmor Tracker"}, {"body", "x"}}}});
    EXPECT_FALSE(sent.ok);
    // Sending fails with a message that starts with a fixed prefix.
    EXPECT_EQ(sent.value.get<std::string>().rfind("failed to show the notification: ", 0), 0u) << sent.value;
}

TEST(Notifications, ReachTheServiceWithTitleBodyAndTheProgramsIcon) {
    const auto ops = registered();
    // Right-to-left text together with markup characters, to test both non-ASCII text passing
    // through and escaping.
    const std::string body = "بدأت تتبع عقد: <b>Logo & Brand</b>";
    {
        // The fake service stays on the bus until the end of this block.
        FakeNotificationService service({"body", "body-markup"});
        EXPECT_EQ(notification(ops, "is_permission_granted").value, true);
        EXPECT_EQ(notification(ops, "request_permission").value, "granted");
        EXPECT_EQ(notification(ops, "permission_state").value, "granted");

        auto sent = notification(
            ops, "notify",
            {{"options", {{"title", "Velmor Tracker"}, {"body", body}, {"icon", "velmor://localhost/icons/128x128.png"}}}});
        ASSERT_TRUE(sent.ok) << sent.value;
        EXPECT_EQ(sent.value, nullptr);
        // An icon given as a bare path also resolves to the program's icon, here at 32 pixels.
        auto shown = notification(ops, "show", {{"options", {{"title", "t"}, {"icon", "/icons/32x32.png"}}}});
        ASSERT_TRUE(shown.ok) << shown.value;
        // An icon from another origin is not loaded; the notification is still sent, without an
        // image.
        auto foreign = notification(ops, "notify", {{"options", {{"title", "t"}, {"icon", "https://example.com/a.png"}}}});
        ASSERT_TRUE(foreign.ok) << foreign.value;

        const auto got = service.received();
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].app_name, "Velmor Tracker");
        EXPECT_EQ(got[0].summary, "Velmor Tracker");
        // This service reads markup: the text is sent escaped, to show as written.
        EXPECT_EQ(got[0].body, "بدأت تتبع عقد: &lt;b&gt;Logo &amp; Brand&lt;/b&gt;");
        ASSERT_TRUE(got[0].image.has_value());
        const auto& image = *got[0].image;
        EXPECT_EQ(image.width, 128);
        EXPECT_EQ(image.height, 128);
        // 512 is 128 pixels times 4 bytes per pixel: RGBA with 8 bits per channel.
        EXPECT_EQ(image.rowstride, 512);
        EXPECT_TRUE(image.has_alpha);
        EXPECT_EQ(image.bits, 8);
        EXPECT_EQ(image.channels, 4);
        // The pixels must be the program's own icon drawn at that size.
        EXPECT_EQ(image.data, config::draw_app_icon(128));
        ASSERT_TRUE(got[1].image.has_value());
        EXPECT_EQ(got[1].image->width, 32);
        // show without a body sends an empty body.
        EXPECT_EQ(got[1].body, "");
        EXPECT_FALSE(got[2].image.has_value());
    }
    {
        // A service without body-markup receives the text unescaped.
        FakeNotificationService plain({"body"});
        ASSERT_TRUE(notification(ops, "notify", {{"options", {{"title", "Velmor Tracker"}, {"body", body}}}}).ok);
        const auto got = plain.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].body, body);  // shown as plain text already
    }
}

TEST(Notifications, OperationsWithoutMeaningOnThisDesktopAnswerPlainly) {
    const auto ops = registered();
    // Queries with nothing to list answer an empty array.
    for (const char* name : {"get_pending", "get_active", "list_channels"}) {
        auto a = notification(ops, name);
        EXPECT_TRUE(a.ok) << name;
        EXPECT_EQ(a.value, json::array()) << name;
    }
    for (const char* name : {"batch", "cancel", "remove_active", "create_channel", "delete_channel",
                             "register_action_types", "register_listener"}) {
        // Operations the desktop's service cannot perform fail with a message that names the
        // plugin operation.
        auto a = notification(ops, name, {{"id", 1}});
        EXPECT_FALSE(a.ok) << name;
        EXPECT_EQ(a.value, "plugin:notification|" + std::string(name) +
                               " is not supported by the desktop's notification service");
    }
    struct Case {
        const char* name;
        json args;
        const char* error;
    };
    // Argument errors use the same invalid args format as commands, naming the nested key, such as
    // title inside options.
    const Case cases[] = {
        {"no options", json::object(),
         "invalid args `options` for command `plugin:notification|notify`: command plugin:notification|notify missing "
         "required key options"},
        {"no title", {{"options", {{"body", "x"}}}},
         "invalid args `title` for command `plugin:notification|notify`: command plugin:notification|notify missing "
         "required key title"},
        {"title of the wrong type", {{"options", {{"title", 5}}}},
         "invalid args `title` for command `plugin:notification|notify`: invalid type: number, expected a string"},
        {"options of the wrong type", {{"options", "x"}},
         "invalid args `options` for command `plugin:notification|notify`: invalid type: string, expected an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = notification(ops, "notify", c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, c.error);
    }
}

// Reads the lines written by the test desktop's URL handler, one per opened URL. Empty when
// VELMOR_URL_LOG is unset.
std::vector<std::string> opened_urls() {
    std::vector<std::string> out;
    const char* log = std::getenv("VELMOR_URL_LOG");
    if (!log) return out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The one rule of what reaches the desktop's handler, whether the page asks through the
// program's command or (refused by the grants before it is reached, here called directly)
// through the opener's own operation. ftp has a handler on the test desktop: only the rule
// keeps it from starting.
TEST(UrlOpener, OpensOnlyTheSchemesOfItsScopeByEitherWay) {
    const auto ops = registered();
    const std::vector<std::string> before = opened_urls();
    struct Case {
        const char* url;
        bool opened;
    };
    // Schemes match regardless of case. A leading blank, an empty https address or an empty mailto
    // address is refused, and file, smb, ssh, ftp, javascript and data are never opened.
    const Case cases[] = {
        {"https://velmor.example/help", true},
        {"http://velmor.example/help", true},
        {"HTTPS://velmor.example/upper", true},
        {"MAILTO:support@velmor.example", true},
        {"tel:+966500000000", true},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"/etc/passwd", false},
        {"smb://198.51.100.7/share", false},
        {"ssh://198.51.100.7", false},
        {"ftp://198.51.100.7/x", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {" https://velmor.example/leading-blank", false},
        {"https://", false},
        {"mailto:", false},
        {"", false},
    };
    // Each allowed case is opened once for each of the two ways, so expected grows by two lines
    // per allowed URL.
    std::vector<std::string> expected = before;
    for (const char* way : {"open_external_url", "open_url"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way) + " " + c.url);
            const json args = {{"url", c.url}};
            bool ok = false;
            json value;
            if (std::string_view(way) == "open_external_url") {
                // The command form runs with a detached handle; its success text parses to null.
                auto a = run_command(*find_command(way), shell::ShellHandle::detached(), args);
                ok = a.ok();
                value = ok ? json::parse(*a) : json(a.error());
            } else {
                auto a = call_op(ops, "opener", way, args);
                ok = a.ok;
                value = a.value;
            }
            EXPECT_EQ(ok, c.opened);
            // A refusal names the URL exactly as it was given.
            EXPECT_EQ(value, c.opened ? json(nullptr) : json(std::string("not allowed to open url ") + c.url));
            if (c.opened) expected.push_back(c.url);
        }
    }
    std::vector<std::string> urls;
    // Polls at most 100 times at 100 ms, ten seconds in all, since handlers write their lines only
    // after they start.
    for (int i = 0; i < 100; ++i) {  // the handler writes its line once started
        urls = opened_urls();
        if (urls.size() >= expected.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Both lists are sorted, because handlers may write their lines in any order.
    std::sort(urls.begin(), urls.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(urls, expected);
}

// What a file of the desktop's handler holds once it wrote its line "end" (or all of it after
// ten seconds).
std::vector<std::string> handler_lines(const std::string& path) {
    std::vector<std::string> lines;
    // Re-reads the file from the start on each try, stopping at a last line of end or after ten
    // seconds.
    for (int i = 0; i < 100; ++i) {
        lines.clear();
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (!lines.empty() && lines.back() == "end") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return lines;
}

// The program keeps what it writes private with its umask, and runs its web engine with
// settings of its own; the desktop's handler it starts (a browser) is the user's program and
// gets the user's umask and the user's own settings, not the program's.
TEST(UrlOpener, TheDesktopsHandlerStartsAsTheUsersOwnProgram) {
    const std::string dir = ::testing::TempDir() + "/url-handler-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    // The handler writes its umask and its environment into these two files, whose paths it takes
    // from the two variables.
    const std::string umask_log = dir + "/umask", env_log = dir + "/env";
    ::setenv("VELMOR_URL_UMASK_LOG", umask_log.c_str(), 1);
    ::setenv("VELMOR_URL_ENV_LOG", env_log.c_str(), 1);
    // One setting the user gave a value of their own, the others left to the program.
    const auto settings = shell::engine_settings();
    ASSERT_GE(settings.size(), 2u);
    std::vector<std::optional<std::string>> before;
    // Each setting's current value is saved and then cleared, to be restored at the end.
    for (const auto& s : settings) {
        const char* v = std::getenv(s.name);
        before.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        ::unsetenv(s.name);
    }
    ::setenv(settings[0].name, "user's own", 1);
    // Gives the program's values only to settings the user left unset, as the two checks after it
    // show.
    shell::apply_engine_settings();
    EXPECT_STREQ(std::getenv(settings[0].name), "user's own");
    for (const auto& s : settings.subspan(1)) EXPECT_STREQ(std::getenv(s.name), s.value) << s.name;

    // 022 plays the user's umask; keep_new_files_private is expected to narrow it to 077, as
    // checked below.
    const mode_t saved = ::umask(022);
    keep_new_files_private();
    auto opened = run_command(*find_command("open_external_url"), shell::ShellHandle::detached(),
                              json{{"url", "https://velmor.example/handler"}});
    // Putting the saved umask back returns the one in force during the open, which must be the
    // program's 077.
    const mode_t ours = ::umask(saved);
    ::unsetenv("VELMOR_URL_UMASK_LOG");
    ::unsetenv("VELMOR_URL_ENV_LOG");
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(ours, 077u) << "the program's own umask was not given back";
    // The handler ran with the user's umask 0022, not the program's 077.
    EXPECT_EQ(handler_lines(umask_log), std::vector<std::string>{"0022"});
    const std::vector<std::string> env = handler_lines(env_log);
    // The user's own value reaches the handler, while the program's own values do not appear in
    // its environment.
    EXPECT_NE(std::find(env.begin(), env.end(), std::string(settings[0].name) + "=user's own"), env.end());
    for (const auto& s : settings.subspan(1))
        for (const std::string& line : env) EXPECT_FALSE(line.starts_with(std::string(s.name) + "=")) << line;
    for (const auto& s : settings.subspan(1)) EXPECT_STREQ(std::getenv(s.name), s.value) << "the program keeps " << s.name;
    // Puts every setting back as it was before the test.
    for (std::size_t i = 0; i < settings.size(); ++i)
        before[i] ? ::setenv(settings[i].name, before[i]->c_str(), 1) : ::unsetenv(settings[i].name);
    std::filesystem::remove_all(dir);
}

TEST(UrlOpener, TheOpenersOwnOperationOpensNoPathsNorWithANamedProgram) {
    const auto ops = registered();
    struct Case {
        json args;
        json answer;
    };
    // Naming a program to open with is refused, and a missing url reports the key.
    const Case cases[] = {
        {{{"url", "https://velmor.example/"}, {"with", "firefox"}}, "opening with a named program is not allowed"},
        {json::object(),
         "invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing required key url"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto a = call_op(ops, "opener", "open_url", c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, c.answer);
    }
    // open_path is refused outright, whatever the path.
    auto path = call_op(ops, "opener", "open_path", {{"path", "/etc"}});
    EXPECT_FALSE(path.ok);
    EXPECT_EQ(path.value, "plugin:opener|open_path is not supported: the program opens no local paths");
}

}  // namespace
}  // namespace velmor::app
