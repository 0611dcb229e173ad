/*
 * Table-driven tests of how read_args turns page arguments into a command's values. Each Case
 * looks its command up with find_command, passes the arguments as JSON or as nullopt for a
 * raw-bytes payload, and expects either one exact error text or the values that values_as_json
 * writes out. The cases show the rules: keys match only their camelCase name, absent or null
 * optional keys give a default, integers must be whole JSON integers within i64, non-object
 * arguments have no keys, and raw bytes fail at the first page key. Further tests check that the
 * command table holds exactly twenty exactly-matched names and that screen_permission always
 * grants.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "main/dispatch.hpp"

namespace {

using nlohmann::json;
using namespace velmor::app;

// Exactly one of `error` and `values` is set per case; `error` is compared as the whole string, so
// it must match the reader's wording word for word.
struct Case {
    const char* name;
    const char* command;
    std::optional<json> args;  // nullopt: raw bytes
    // Either the first argument error, or the converted values written as JSON.
    const char* error;
    const char* values;
};

// Optional text and integer values become their value or null, so "retention absent" reads as
// [null] and retentionMinutes -5 reads as [-5]; a record held in std::any is written only as the
// placeholder "record", so its content is not compared; other kinds, such as booleans, go through
// json's own conversion.
json values_as_json(const std::vector<ArgValue>& values) {
    json out = json::array();
    for (const auto& v : values) {
        std::visit([&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                          std::is_same_v<T, std::optional<std::int64_t>>) {
                out.push_back(x ? json(*x) : json(nullptr));
            } else if constexpr (std::is_same_v<T, std::any>) {
                out.push_back("record");
            } else {
                out.push_back(json(x));
            }
        }, v);
    }
    return out;
}

TEST(CommandArgs, ReadsPageKeysByKind) {
    const Case cases[] = {
        {"snake_case keys are not the camelCase keys", "auth_prepare_oauth",
         json{{"web_base", "https://a"}, {"client_id", "c"}},
         "invalid args `webBase` for command `auth_prepare_oauth`: command auth_prepare_oauth missing required key webBase",
         nullptr},
        {"scope absent is no scope, empty scope is kept", "auth_prepare_oauth",
         json{{"webBase", "w"}, {"clientId", "c"}}, nullptr, R"(["w","c",null])"},
        {"empty scope passes unchanged", "auth_prepare_oauth",
         json{{"webBase", "w"}, {"clientId", "c"}, {"scope", ""}}, nullptr, R"(["w","c",""])"},
        {"capture_all is not captureAll", "capture_screenshot", json{{"capture_all", true}}, nullptr, "[false]"},
        {"captureAll true", "capture_screenshot", json{{"captureAll", true}}, nullptr, "[true]"},
        {"captureAll null is false", "capture_screenshot", json{{"captureAll", nullptr}}, nullptr, "[false]"},
        {"captureAll as a string is a type error", "capture_screenshot", json{{"captureAll", "yes"}},
         "invalid args `captureAll` for command `capture_screenshot`: invalid type: string \"yes\", expected a boolean",
         nullptr},
        {"retention absent gives the default", "queue_cleanup", json::object(), nullptr, "[null]"},
        {"retention null gives the default", "queue_cleanup", json{{"retentionMinutes", nullptr}}, nullptr, "[null]"},
        {"negative retention passes unchanged", "queue_cleanup", json{{"retentionMinutes", -5}}, nullptr, "[-5]"},
        {"fractional retention", "queue_cleanup", json{{"retentionMinutes", 1.5}},
         "invalid args `retentionMinutes` for command `queue_cleanup`: invalid type: floating point `1.5`, expected i64",
         nullptr},
        {"whole number written as a fraction", "queue_cleanup", json::parse(R"({"retentionMinutes":60.0})"),
         "invalid args `retentionMinutes` for command `queue_cleanup`: invalid type: floating point `60.0`, expected i64",
         nullptr},
        {"retention as a string", "queue_cleanup", json{{"retentionMinutes", "60"}},
         "invalid args `retentionMinutes` for command `queue_cleanup`: invalid type: string \"60\", expected i64",
         nullptr},
        {"retention past i64", "queue_cleanup", json::parse(R"({"retentionMinutes":9223372036854775808})"),
         "invalid args `retentionMinutes` for command `queue_cleanup`: invalid value: integer `9223372036854775808`, expected i64",
         nullptr},
        {"largest i64 retention", "queue_cleanup", json::parse(R"({"retentionMinutes":9223372036854775807})"),
         nullptr, "[9223372036854775807]"},
        {"missing dead flag", "queue_mark_attempt", json{{"kind", "segment"}, {"localUuid", "u"}},
         "invalid args `dead` for command `queue_mark_attempt`: command queue_mark_attempt missing required key dead",
         nullptr},
        {"dead null is a type error", "queue_mark_attempt",
         json{{"kind", "segment"}, {"localUuid", "u"}, {"dead", nullptr}},
         "invalid args `dead` for command `queue_mark_attempt`: invalid type: null, expected a boolean", nullptr},
        {"only the first missing key is named", "queue_mark_uploaded", json::object(),
         "invalid args `kind` for command `queue_mark_uploaded`: command queue_mark_uploaded missing required key kind",
         nullptr},
        {"null text is a type error", "read_capture_file", json{{"path", nullptr}},
         "invalid args `path` for command `read_capture_file`: invalid type: null, expected a string", nullptr},
        {"number text is a type error", "open_external_url", json{{"url", 5}},
         "invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a string", nullptr},
        {"array arguments hold no key", "auth_refresh_session", json::array({"https://a"}),
         "invalid args `webBase` for command `auth_refresh_session`: command auth_refresh_session missing required key webBase",
         nullptr},
        {"string arguments give defaults", "capture_screenshot", json("captureAll"), nullptr, "[false]"},
        {"number arguments give defaults", "queue_cleanup", json(5), nullptr, "[null]"},
        {"raw bytes fail on the first page key, optional too", "capture_screenshot", std::nullopt,
         "invalid args `captureAll` for command `capture_screenshot`: command capture_screenshot expected a value for key captureAll but the IPC call used a bytes payload",
         nullptr},
        {"raw bytes are fine without page keys", "screen_permission", std::nullopt, nullptr, "[]"},
        {"injected names from the page are ignored", "queue_mark_uploaded",
         json{{"queue", 1}, {"app", 2}, {"kind", "segment"}, {"localUuid", "u"}, {"extra", true}}, nullptr,
         R"(["segment","u"])"},
        {"record null is refused by its reader", "queue_enqueue_segment", json{{"payload", nullptr}},
         "invalid args `payload` for command `queue_enqueue_segment`: invalid type: null, expected struct EnqueueSegmentInput",
         nullptr},
        {"record absent", "auth_set_session", json::object(),
         "invalid args `payload` for command `auth_set_session`: command auth_set_session missing required key payload",
         nullptr},
    };
    // An unknown command name fails at the ASSERT, before read_args is called; the case name is
    // printed with every failure so the row can be found.
    for (const auto& c : cases) {
        const CommandRow* row = find_command(c.command);
        ASSERT_NE(row, nullptr) << c.name;
        auto got = read_args(row->name, row->args, c.args);
        if (c.error != nullptr) {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_EQ(got.error(), c.error) << c.name;
        } else {
            // On an unexpected refusal the reader's error text is printed after the case name.
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
            // Both sides are compared as parsed JSON, so spacing in the expected `values` text
            // does not matter.
            EXPECT_EQ(values_as_json(*got), json::parse(c.values)) << c.name;
        }
    }
}

// Lookup is by exact name: a different letter case, a trailing space, an empty name or a
// plugin-style name all give nullptr, while a real command name is found.
TEST(CommandTable, ClaimsExactlyTheTwentyNames) {
    EXPECT_EQ(command_table().size(), 20u);
    for (const char* name : {"Screen_permission", "screen_permission ", "SCREEN_PERMISSION", "", "plugin:window|show"})
        EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
    EXPECT_NE(find_command("device_get_or_create_id"), nullptr);
}

TEST(CommandTable, ScreenPermissionAlwaysGranted) {
    // A detached handle on a path that does not exist; the command's answer does not depend on
    // that path.
    auto app = velmor::shell::ShellHandle::detached("/nonexistent");
    for (const auto& args : {std::optional<json>(json::object()), std::optional<json>(json::array()),
                             std::optional<json>()}) {
        // An object, an array and no arguments at all get the same answer, since this command
        // reads no page keys.
        auto answer = run_command(*find_command("screen_permission"), app, args);
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(*answer, R"({"granted":true,"platform":"linux"})");
    }
}

}  // namespace
