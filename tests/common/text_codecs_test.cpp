// Base64url, UUID text, UTF-8 repair, Unicode white space and form encoding.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/base64.hpp"
#include "common/form_urlencoded.hpp"
#include "common/utf8_text.hpp"
#include "common/uuid.hpp"

namespace velmor {
namespace {

std::span<const unsigned char> bytes(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Base64Url, MatchesRfc4648VectorsWithoutPadding) {
    struct Case {
        std::string_view in, out;
    } cases[] = {{"", ""},         {"f", "Zg"},          {"fo", "Zm8"},         {"foo", "Zm9v"},
                 {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"}};
    for (const auto& c : cases) EXPECT_EQ(base64url_encode(bytes(c.in)), c.out) << c.in;
}

TEST(UuidV4, IsLowerCaseHyphenatedVersionFourAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = new_uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) ASSERT_EQ(id[k], '-') << id;
            else ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(id[k])) && !std::isupper(id[k])) << id;
        }
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"valid text unchanged", "a\xD9\x81\xF0\x9F\x98\x80", "a\xD9\x81\xF0\x9F\x98\x80"},
        {"lone continuation", "a\x80" "b", "a" + fffd + "b"},
        {"invalid lead", "\xFF", fffd},
        {"cut sequence is one replacement", "\xF0\x9F\x98" "a", fffd + "a"},
        {"surrogate is three replacements", "\xED\xA0\x80", fffd + fffd + fffd},
        {"overlong", "\xC0\xAF", fffd + fffd},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.name;
}

TEST(UnicodeWhiteSpace, TrimsAndSplitsOnEveryKind) {
    EXPECT_EQ(trim_unicode_white_space(" \t\xC2\xA0https://x.com/\xE3\x80\x80\n"), "https://x.com/");
    EXPECT_EQ(trim_unicode_white_space(" \xE2\x80\x83 "), "");
    auto words = split_unicode_white_space("GET\xE2\x80\x82/cb?x=1  HTTP/1.1");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1], "/cb?x=1");
}

TEST(FormUrlencoded, SerialisesByTheByteRule) {
    EXPECT_EQ(form_urlencode("aZ09*-._ ~!'"), "aZ09*-._+%7E%21%27");
    EXPECT_EQ(form_urlencode("http://127.0.0.1:4711/callback"), "http%3A%2F%2F127.0.0.1%3A4711%2Fcallback");
    EXPECT_EQ(form_urlencode("\xD9\x81"), "%D9%81");
    EXPECT_EQ(form_urlencoded_serialize({{"a b", "c&d"}, {"e", ""}}), "a+b=c%26d&e=");
}

TEST(FormUrlencoded, ParsesPairsInOrder) {
    auto pairs = form_urlencoded_parse("a=1&&b=x+y%2B%41&c&=v&d=%zz%4&e=%D9%81%FF&a==2?");
    FormPairs expected{{"a", "1"}, {"b", "x y+A"}, {"c", ""}, {"", "v"},
                       {"d", "%zz%4"}, {"e", "\xD9\x81\xEF\xBF\xBD"}, {"a", "=2?"}};
    EXPECT_EQ(pairs, expected);
}

}  // namespace
}  // namespace velmor
