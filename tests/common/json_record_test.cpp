// The shared record reader and writer on a small nested record (the session's shape):
// what the queue's own records do not exercise — nesting, repeated keys, the value
// descriptions, and the parser's limits.
#include "common/json_record.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace json = velmor::json;

namespace {

struct User {
    std::int64_t id = 0;
    std::string name;
    std::string email;
    static constexpr std::string_view record_name = "SessionUser";
    static constexpr auto record_fields() {
        return std::tuple{json::field("id", &User::id), json::field("name", &User::name),
                          json::field("email", &User::email)};
    }
    friend bool operator==(const User&, const User&) = default;
};

struct Session {
    std::string access_token;
    std::optional<std::int64_t> expires_at;
    User user;
    static constexpr std::string_view record_name = "AuthSessionInput";
    static constexpr auto record_fields() {
        return std::tuple{json::field("access_token", &Session::access_token),
                          json::field("expires_at", &Session::expires_at), json::field("user", &Session::user)};
    }
    friend bool operator==(const Session&, const Session&) = default;
};

std::string read_error(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return "parse: " + v.error();
    auto r = json::read<Session>(*v);
    return r ? std::string() : r.error();
}

}  // namespace

TEST(JsonRecord, NestedRecordReadingCases) {
    struct Case {
        const char* name;
        const char* in;
        const char* error;  // "" = accepted
    };
    const Case cases[] = {
        {"object form", R"({"access_token":"a","expires_at":5,"user":{"id":1,"name":"n","email":"e"}})", ""},
        {"keys in any order, unknown skipped",
         R"({"x":{"deep":[1,2]},"user":{"email":"e","name":"n","id":1,"ID":"x"},"access_token":"a"})", ""},
        {"array form with nested array", R"(["a",null,[1,"n","e"]])", ""},
        {"duplicate top-level key", R"({"access_token":"a","access_token":"b","user":[1,"n","e"]})",
         "duplicate field `access_token`"},
        {"duplicate nested key", R"({"access_token":"a","user":{"id":1,"id":2,"name":"n","email":"e"}})",
         "duplicate field `id`"},
        {"repeated unknown key is fine", R"({"z":1,"z":2,"access_token":"a","user":[1,"n","e"]})", ""},
        {"duplicate comes before a later type error",
         R"({"access_token":"a","access_token":5,"user":[1,"n","e"]})", "duplicate field `access_token`"},
        {"nested missing field", R"({"access_token":"a","user":{"id":1,"name":"n"}})", "missing field `email`"},
        {"nested wrong kind", R"({"access_token":"a","user":"me"})",
         "invalid type: string \"me\", expected struct SessionUser"},
        {"nested array too short", R"({"access_token":"a","user":[1,"n"]})",
         "invalid length 2, expected struct SessionUser with 3 elements"},
        {"outer array too long", R"(["a",null,[1,"n","e"],4])", "invalid length 4, expected fewer elements in array"},
        {"user id above int64", R"({"access_token":"a","user":{"id":9223372036854775808,"name":"n","email":"e"}})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"user id beyond uint64 reads as float",
         R"({"access_token":"a","user":{"id":18446744073709551616,"name":"n","email":"e"}})",
         "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
        {"missing required before optional", R"({"expires_at":null})", "missing field `access_token`"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error(c.in), c.error) << c.name;
}

TEST(JsonRecord, ReadAndWriteRoundTrip) {
    auto v = json::parse(R"( {"user":{"name":"\u0646\"q","id":-7,"email":"e"},"access_token":"t\n"} )");
    ASSERT_TRUE(v);
    auto r = json::read<Session>(*v);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->user, (User{-7, "\xd9\x86\"q", "e"}));
    EXPECT_FALSE(r->expires_at);
    EXPECT_EQ(json::to_json(*r),
              "{\"access_token\":\"t\\n\",\"expires_at\":null,\"user\":{\"id\":-7,\"name\":\"\xd9\x86\\\"q\","
              "\"email\":\"e\"}}");
}

TEST(JsonRecord, DescribesValuesForTypeFailures) {
    struct Case {
        const char* in;
        const char* found;
    };
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"-12", "integer `-12`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"2.0", "floating point `2.0`"},
        {"1.5e3", "floating point `1500.0`"},
        {"0.25", "floating point `0.25`"},
        {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const Case& c : cases) {
        auto v = json::parse(c.in);
        ASSERT_TRUE(v) << c.in;
        EXPECT_EQ(json::describe(*v), c.found) << c.in;
    }
    EXPECT_EQ(json::invalid_type(json::Value(), "a boolean"), "invalid type: null, expected a boolean");
}

TEST(JsonRecord, ParserKeepsRepeatsAndRefusesBadText) {
    auto v = json::parse(R"({"k":1,"k":2})");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->as_object()->size(), 2u);
    EXPECT_EQ(*v->find("k")->as_integer(), 2);  // last wins, as a map would
    EXPECT_EQ(v->find("K"), nullptr);
    EXPECT_EQ(json::dump(*v), R"({"k":1,"k":2})");

    for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "\"\xff\"", "nul"}) EXPECT_FALSE(json::parse(bad)) << bad;

    std::string deep(json::kMaxDepth + 1, '['), close(json::kMaxDepth + 1, ']');
    EXPECT_FALSE(json::parse(deep + close));
    std::string ok_deep(json::kMaxDepth, '['), ok_close(json::kMaxDepth, ']');
    EXPECT_TRUE(json::parse(ok_deep + ok_close));
    // A deep but refused text must not crash a reader either.
    std::string very_deep(200000, '[');
    EXPECT_FALSE(json::parse(very_deep));
}

TEST(JsonRecord, WriterEscapesLikeJson) {
    std::string out;
    json::append_string(out, std::string("a\"\\/\b\f\n\r\t\x01\x1f\x7f", 13) + "\xd9\x86");
    EXPECT_EQ(out, "\"a\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\\u0000\xd9\x86\"");
    // Written text parses back to the same string.
    auto v = json::parse(out);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v->as_string(), std::string("a\"\\/\b\f\n\r\t\x01\x1f\x7f", 13) + "\xd9\x86");
}

TEST(JsonRecord, FromNlohmannKeepsNumberClasses) {
    auto j = nlohmann::json::parse(R"({"a":-1,"b":18446744073709551615,"c":2.0,"d":[true,null,"s"]})");
    auto converted = json::from_nlohmann(j);
    ASSERT_TRUE(converted);
    const json::Value& v = *converted;
    EXPECT_EQ(json::dump(v), R"({"a":-1,"b":18446744073709551615,"c":2.0,"d":[true,null,"s"]})");
    EXPECT_EQ(*v.find("a")->as_integer(), -1);
    EXPECT_TRUE(v.find("b")->as_unsigned());
    EXPECT_TRUE(v.find("c")->as_float());
}

TEST(JsonRecord, FromNlohmannRefusesWhatParseRefuses) {
    // nlohmann parses and frees any depth without recursion; the conversion must not recurse past the limit.
    auto deep = nlohmann::json::parse(std::string(100000, '[') + std::string(100000, ']'));
    auto refused = json::from_nlohmann(deep);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "nesting too deep");
    auto deep_objects = nlohmann::json::parse(R"({"a":)" + std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']') + "}");
    EXPECT_FALSE(json::from_nlohmann(deep_objects)) << "one level past the limit";
    auto at_limit = nlohmann::json::parse(std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']'));
    EXPECT_TRUE(json::from_nlohmann(at_limit));
}
