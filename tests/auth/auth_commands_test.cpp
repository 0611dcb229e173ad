// The sign-in rows of the command table as the page calls them: argument errors, answers
// as JSON text, failures as display texts. Real Secret Service of the virtual desktop.
#include <gtest/gtest.h>

#include "auth/service.hpp"
#include "auth/session_storage.hpp"
#include "main/dispatch.hpp"

namespace velmor::app {
namespace {

using nlohmann::json;

// A release build's service.
const auth::ServiceBases kService{"https://velmor.app", "https://velmor.app/api/tracker/v2"};

// Each test runs against a detached shell whose state holds the release build's service bases.
// Without that managed value the sign-in commands answer "sign-in service is not ready", as the
// bare shell at the end of BasesOtherThanTheBuiltInServiceAreRefused shows.
class AuthCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing the stored session first keeps a test from seeing a session left in the
        // desktop's Secret Service by an earlier test. The assertion stops the test if that
        // storage can't be reached.
        ASSERT_TRUE(auth::clear_session().ok());
        app_.state().manage(std::make_shared<auth::ServiceBases>(kService));
    }
    // Looks the row up by name and runs it the way the page would, with args as the whole argument
    // object. find_command's result is dereferenced without a check, so only known command names
    // may be passed.
    Answer call(const char* name, json args) { return run_command(*find_command(name), app_, args); }
    shell::ShellHandle app_ = shell::ShellHandle::detached();
};

const json kUser = {{"id", 5}, {"name", "Lina"}, {"email", "l@x.com"}};

TEST_F(AuthCommands, SessionRowsAnswerJsonAndKeepTheRefreshTokenNative) {
    // With nothing stored the answer is the JSON text null, which is a success rather than an
    // error.
    EXPECT_EQ(*call("auth_get_session", json::object()), "null");
    // The payload leaves out expires_at, token_type and scope; the expected answer shows them
    // filled as null, "Bearer" and the empty string.
    json payload = {{"access_token", "acc"}, {"refresh_token", "never-to-the-page"}, {"client_id", "c"}, {"user", kUser}};
    auto set = call("auth_set_session", {{"payload", payload}});
    ASSERT_TRUE(set.ok()) << set.error();
    // The answer is compared as exact text, so its key order matters as much as its values, and
    // refresh_token is absent from it.
    EXPECT_EQ(*set, R"({"access_token":"acc","expires_at":null,"token_type":"Bearer","client_id":"c","scope":"",)"
                    R"("user":{"id":5,"name":"Lina","email":"l@x.com"}})");
    // The command takes no arguments, so an empty array is accepted here just as an empty object
    // is.
    auto got = call("auth_get_session", json::array());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, *set);
    // Searching the raw answer for the refresh token's value shows that the token was kept in
    // native storage and not handed back.
    EXPECT_EQ(got->find("never-to-the-page"), std::string::npos);
    EXPECT_EQ(*call("auth_clear_session", json::object()), "null");
    EXPECT_EQ(*call("auth_get_session", json::object()), "null");

    // The identifier is read after auth_clear_session, so it can be obtained with no session
    // stored.
    auto id = call("device_get_or_create_id", json::object());
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->size(), 38u) << "a JSON string of 36 characters";
    // A second call gives the same text, so the identifier is created once and read back
    // afterwards.
    EXPECT_EQ(*call("device_get_or_create_id", json::object()), *id);
}

TEST_F(AuthCommands, ArgumentAndRecordErrors) {
    struct Case {
        const char* name;
        json args;
        const char* error;
    } cases[] = {
        {"auth_prepare_oauth", {{"web_base", "https://x"}, {"client_id", "c"}},
         "invalid args `webBase` for command `auth_prepare_oauth`: command auth_prepare_oauth missing required key webBase"},
        {"auth_set_session", {{"payload", json::array({"a", "r", nullptr, nullptr, "c", nullptr})}},
         "invalid args `payload` for command `auth_set_session`: invalid length 6, expected struct AuthSessionInput with 7 elements"},
        {"auth_set_session", {{"payload", {{"access_token", "a"}, {"client_id", "c"}, {"user", kUser}}}},
         "invalid args `payload` for command `auth_set_session`: missing field `refresh_token`"},
        {"auth_prepare_oauth", {{"webBase", "velmor.app"}, {"clientId", "c"}},
         "invalid oauth url: relative URL without a base"},
        {"auth_complete_oauth", {{"flowId", "nope"}, {"webBase", "https://x"}}, "oauth flow was cancelled"},
        {"auth_refresh_session", {{"webBase", "https://x"}}, "tracker authentication failed"},
    };
    for (const auto& c : cases) {
        auto a = call(c.name, c.args);
        // If a case unexpectedly succeeds, the answer text is printed beside its command name.
        ASSERT_FALSE(a.ok()) << c.name << " answered " << *a;
        EXPECT_EQ(a.error(), c.error) << c.name;
    }
    // With no session stored, sign-out with the built-in bases still succeeds and answers null.
    EXPECT_EQ(*call("auth_logout", {{"webBase", "https://velmor.app"}, {"apiBase", "https://velmor.app/api/tracker/v2"}}),
              "null");
}

TEST_F(AuthCommands, BasesOtherThanTheBuiltInServiceAreRefused) {
    // Stored first, so that a refusal that still signed out or sent would show.
    json payload = {{"access_token", "acc"}, {"refresh_token", "rt"}, {"client_id", "c"}, {"user", kUser}};
    ASSERT_TRUE(call("auth_set_session", {{"payload", payload}}).ok());
    // name only labels the case in failure output; command is the row actually run.
    struct Case {
        const char* name;
        const char* command;
        json args;
        const char* error;
    } cases[] = {
        {"sign-in at another host", "auth_prepare_oauth", {{"webBase", "https://evil.test"}, {"clientId", "c"}},
         "invalid oauth url: https://evil.test is not the Velmor service"},
        {"sign-in over http", "auth_prepare_oauth", {{"webBase", "http://velmor.app"}, {"clientId", "c"}},
         "invalid oauth url: http://velmor.app is not https; tokens travel over https only"},
        {"refresh to a look-alike host", "auth_refresh_session", {{"webBase", "https://velmor.app.evil.test/"}},
         "invalid oauth url: https://velmor.app.evil.test is not the Velmor service"},
        {"refresh to another port", "auth_refresh_session", {{"webBase", "https://velmor.app:8443"}},
         "invalid oauth url: https://velmor.app:8443 is not the Velmor service"},
        {"refresh to loopback in a release build", "auth_refresh_session", {{"webBase", "http://127.0.0.1:9"}},
         "invalid oauth url: http://127.0.0.1:9 is not https; tokens travel over https only"},
        {"sign-out bearer to another API", "auth_logout",
         {{"webBase", "https://velmor.app"}, {"apiBase", "https://evil.test/api"}},
         "invalid oauth url: https://evil.test/api is not the Velmor service"},
        {"sign-out with another web base", "auth_logout",
         {{"webBase", "https://evil.test"}, {"apiBase", "https://velmor.app/api/tracker/v2"}},
         "invalid oauth url: https://evil.test is not the Velmor service"},
    };
    // The texts are compared exactly. The look-alike host loses its trailing slash in the message,
    // and a differing port counts as another service. http is refused before the host is compared,
    // so loopback fails on its scheme. Logout checks apiBase as well as webBase.
    for (const auto& c : cases) {
        auto a = call(c.command, c.args);
        ASSERT_FALSE(a.ok()) << c.name << " answered " << *a;
        EXPECT_EQ(a.error(), c.error) << c.name;
    }
    EXPECT_NE(*call("auth_get_session", json::object()), "null") << "a refused sign-out leaves the session";

    // A fresh detached shell has no ServiceBases managed in its state, so refresh can't start even
    // with the built-in base.
    shell::ShellHandle bare = shell::ShellHandle::detached();
    auto unset = run_command(*find_command("auth_refresh_session"), bare, json{{"webBase", "https://velmor.app"}});
    ASSERT_FALSE(unset.ok());
    EXPECT_EQ(unset.error(), "sign-in service is not ready");
}

TEST_F(AuthCommands, PrepareAnswersTheFlowHandle) {
    // A trailing slash on webBase and a null scope are both accepted.
    auto a = call("auth_prepare_oauth", {{"webBase", "https://velmor.app/"}, {"clientId", "c"}, {"scope", nullptr}});
    ASSERT_TRUE(a.ok()) << a.error();
    json handle = json::parse(*a);
    // The answer is text with flow_id as its first key and authorize_url before redirect_uri, so
    // field order is part of what the page receives.
    EXPECT_EQ(a->rfind("{\"flow_id\":\"", 0), 0u) << *a;
    EXPECT_LT(a->find("\"authorize_url\":"), a->find("\"redirect_uri\":"));
    // The base's trailing slash is dropped before /oauth/authorize is appended, and client_id
    // comes first in the query.
    EXPECT_EQ(handle["authorize_url"].get<std::string>().rfind("https://velmor.app/oauth/authorize?client_id=c&", 0), 0u);
}

}  // namespace
}  // namespace velmor::app
