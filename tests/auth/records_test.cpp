/*
 * Drives the JSON reader and writer for the four session records through a table of texts, each
 * paired with an expected outcome. read_as parses a text, reads it as the chosen record and
 * reduces the result to an empty string on success or the reader's message; matches compares that
 * message with an expectation that may hold one star. Further tests check that the array form
 * fills fields in declaration order and that to_json writes compact keys in declaration order,
 * null for an absent expires_at. They also check that public_session leaves out refresh_token, and
 * that reading then writing a stored session drops unknown keys.
 */
#include "auth/records.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velmor::auth {
namespace {

// Selects which of the four record types read_as hands to json::read.
enum class Record { Session, TokenResponse, Input, User };

// The reader's answer: empty text on success, else its message.
std::string read_as(Record record, const std::string& text) {
    auto value = json::parse(text);
    // A parse failure returns early with a "parse: " prefix, so such a row can never match an
    // expectation that does not start with that prefix, and no record is read.
    if (!value) return "parse: " + value.error();
    // Generic lambda, so one body serves the four different result types; each only needs ok() and
    // error().
    auto message = [](auto result) { return result.ok() ? std::string() : result.error(); };
    switch (record) {
        case Record::Session: return message(json::read<AuthSession>(*value));
        case Record::TokenResponse: return message(json::read<OAuthTokenResponse>(*value));
        case Record::Input: return message(json::read<AuthSessionInput>(*value));
        case Record::User: return message(json::read<SessionUser>(*value));
    }
    // Reached only if record holds a value outside the four enumerators; no table row does.
    return "?";
}

// Shared user member without enclosing braces, so rows can splice it before, among or after the
// other keys.
constexpr const char* kUser = R"("user":{"id":7,"name":"Mona","email":"m@x.com"})";

// One table row: a label streamed on failure, the record to read, the JSON text and the expected
// reader message.
struct Case {
    const char* name;
    Record record;
    std::string json;
    std::string error;  // empty: accepted; ends with "*": a prefix
};

// Rows cover key order, absent optional keys, unknown keys, the array form, and refusals for
// missing, repeated, mistyped and out-of-range values. Each row is checked on its own, so their
// order does not matter.
const Case kCases[] = {
    // AuthSession, the stored text
    {"session in declaration order", Record::Session,
     std::string(R"({"access_token":"a","refresh_token":"r","expires_at":5,"token_type":"Bearer","client_id":"c","scope":"s",)") + kUser + "}", ""},
    {"session keys in any order", Record::Session,
     std::string("{") + kUser + R"(,"scope":"","client_id":"c","token_type":"t","refresh_token":"r","access_token":"a"})", ""},
    {"session without expires_at", Record::Session,
     std::string(R"({"access_token":"a","refresh_token":"r","token_type":"t","client_id":"c","scope":"",)") + kUser + "}", ""},
    {"session with unknown keys", Record::Session,
     std::string(R"({"x":[1,{"y":null}],"access_token":"a","refresh_token":"r","token_type":"t","client_id":"c","scope":"",)") + kUser + "}", ""},
    {"session as an array", Record::Session, R"(["a","r",null,"t","c","s",[7,"Mona","m@x.com"]])", ""},
    {"empty object", Record::Session, "{}", "missing field `access_token`"},
    {"session repeats a key", Record::Session,
     std::string(R"({"access_token":"a","access_token":"b","refresh_token":"r","token_type":"t","client_id":"c","scope":"",)") + kUser + "}",
     "duplicate field `access_token`"},
    {"session without refresh token", Record::Session,
     std::string(R"({"access_token":"a","token_type":"t","client_id":"c","scope":"",)") + kUser + "}",
     "missing field `refresh_token`"},
    {"session token_type null", Record::Session,
     std::string(R"({"access_token":"a","refresh_token":"r","token_type":null,"client_id":"c","scope":"",)") + kUser + "}",
     "invalid type: *"},
    // OAuthTokenResponse, the token endpoint's body
    {"token answer with only the required keys", Record::TokenResponse,
     std::string(R"({"access_token":"a",)") + kUser + "}", ""},
    {"token answer without user", Record::TokenResponse, R"({"access_token":"a","refresh_token":"r"})",
     "missing field `user`"},
    {"token answer whose user lacks email", Record::TokenResponse,
     R"({"access_token":"a","user":{"id":1,"name":"n"}})", "missing field `email`"},
    {"expires_in as a string", Record::TokenResponse,
     std::string(R"({"access_token":"a","expires_in":"3600",)") + kUser + "}", "invalid type: *"},
    {"expires_in with a fraction", Record::TokenResponse,
     std::string(R"({"access_token":"a","expires_in":3600.0,)") + kUser + "}", "invalid type: *"},
    {"expires_in with an exponent", Record::TokenResponse,
     std::string(R"({"access_token":"a","expires_in":36e2,)") + kUser + "}", "invalid type: *"},
    {"user id above the 64-bit range", Record::TokenResponse,
     R"({"access_token":"a","user":{"id":9223372036854775808,"name":"n","email":"e"}})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"token answer as an array of six", Record::TokenResponse, R"(["a",null,null,null,null,[1,"n","e"]])", ""},
    // AuthSessionInput, the page's payload
    {"input with only the required keys", Record::Input,
     std::string(R"({"access_token":"","refresh_token":"","client_id":"",)") + kUser + "}", ""},
    {"input as an array with nulls", Record::Input, R"(["a","r",null,null,"c",null,[7,"Mona","m@x.com"]])", ""},
    {"input array one short", Record::Input, R"(["a","r",null,null,"c",null])",
     "invalid length 6, expected struct AuthSessionInput with 7 elements"},
    {"input array one long", Record::Input, R"(["a","r",null,null,"c",null,[7,"M","m"],1])",
     "invalid length 8, expected fewer elements in array"},
    {"input user array short", Record::Input, R"(["a","r",null,null,"c",null,[7,"M"]])",
     "invalid length 2, expected struct SessionUser with 3 elements"},
    {"input of the wrong kind", Record::Input, R"("x")", "invalid type: * expected struct AuthSessionInput"},
    {"input user of the wrong kind", Record::Input,
     R"({"access_token":"a","refresh_token":"r","client_id":"c","user":5})", "invalid type: * expected struct SessionUser"},
    {"user id as text", Record::User, R"({"id":"7","name":"n","email":"e"})", "invalid type: *"},
    {"user negative id", Record::User, R"({"id":-9223372036854775808,"name":"n","email":"e"})", ""},
};

// With no star the messages must be equal. Otherwise got must start with the text before the first
// star, be at least as long as both pieces together, and contain the text after it anywhere. For
// example, want "ab*cd" accepts "abcd" and "ab, cd!". The tail is searched from the start of got,
// so it need not come after the head or at the end.
bool matches(const std::string& got, const std::string& want) {
    auto star = want.find('*');
    if (star == std::string::npos) return got == want;
    std::string head = want.substr(0, star), tail = want.substr(star + 1);
    return got.size() >= head.size() + tail.size() && got.compare(0, head.size(), head) == 0 &&
           (tail.empty() || got.find(tail) != std::string::npos);
}

// Every row is read independently; the row name is streamed so a failure names its case, and
// refusal mismatches show both messages.
TEST(SessionRecords, ReaderFollowsTheRecordRules) {
    for (const Case& c : kCases) {
        std::string got = read_as(c.record, c.json);
        if (c.error.empty()) EXPECT_EQ(got, "") << c.name;
        else EXPECT_TRUE(matches(got, c.error)) << c.name << ": got \"" << got << "\", want \"" << c.error << "\"";
    }
}

// Array positions are access_token, refresh_token, expires_at, token_type, client_id, scope, user.
// The nulls at positions three, four and six leave those optional members empty, and the nested
// user array follows the id, name, email order.
TEST(SessionRecords, ArrayFormFillsFieldsInDeclarationOrder) {
    // The parse result is dereferenced unchecked; the literal is valid JSON, so it holds a value.
    auto input = json::read<AuthSessionInput>(*json::parse(R"(["a","r",null,null,"c",null,[7,"Mona","m@x.com"]])"));
    ASSERT_TRUE(input.ok()) << input.error();
    EXPECT_EQ(input->access_token, "a");
    EXPECT_EQ(input->refresh_token, "r");
    EXPECT_FALSE(input->expires_at);
    EXPECT_FALSE(input->token_type);
    EXPECT_EQ(input->client_id, "c");
    EXPECT_FALSE(input->scope);
    EXPECT_EQ(input->user, (SessionUser{7, "Mona", "m@x.com"}));
}

TEST(SessionRecords, WritesCompactlyInDeclarationOrder) {
    // Aggregate initialisation follows member order. expires_at is absent and scope is empty to
    // contrast null with an empty string. The name mixes non-ASCII letters with quotes: quotes
    // come out escaped, and the other characters are written as they are.
    AuthSession s{"acc", "ref", std::nullopt, "Bearer", "cli", "", {9, "نور \"N\"", "n@x.com"}};
    EXPECT_EQ(json::to_json(s),
              R"({"access_token":"acc","refresh_token":"ref","expires_at":null,"token_type":"Bearer","client_id":"cli",)"
              R"("scope":"","user":{"id":9,"name":"نور \"N\"","email":"n@x.com"}})");
    // Once expires_at is set it is written as a bare integer; public_session's output has no
    // refresh_token key, and the remaining keys keep their order.
    s.expires_at = 1700000000000;
    EXPECT_EQ(json::to_json(public_session(s)),
              R"({"access_token":"acc","expires_at":1700000000000,"token_type":"Bearer","client_id":"cli",)"
              R"("scope":"","user":{"id":9,"name":"نور \"N\"","email":"n@x.com"}})");
}

// Round trip: a stored text lacking expires_at and carrying an extra key reads successfully, and
// writing it back emits expires_at as null with no trace of the extra key.
TEST(SessionRecords, StoredSessionReadsBackAndDropsUnknownKeys) {
    std::string stored = std::string(R"({"access_token":"a","refresh_token":"r","token_type":"t","client_id":"c",)") +
                         R"("scope":"s","extra":true,)" + kUser + "}";
    auto s = json::read<AuthSession>(*json::parse(stored));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(json::to_json(*s),
              std::string(R"({"access_token":"a","refresh_token":"r","expires_at":null,"token_type":"t","client_id":"c",)") +
                  R"("scope":"s",)" + kUser + "}");
}

}  // namespace
}  // namespace velmor::auth
