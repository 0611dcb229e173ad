// Base64url, UUID text, UTF-8 repair, Unicode white space and form encoding.
#include <gtest/gtest.h>

#include <optional>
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

TEST(Base64, AcceptsOnlyTheCanonicalPaddedForm) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"one byte", "YQ==", "a"},
        {"two bytes", "YWI=", "ab"},
        {"three bytes", "YWJj", "abc"},
        {"both extra characters", "+/+/", "\xfb\xff\xbf"},
        {"padding missing", "YQ", std::nullopt},
        {"one of two padding characters", "YQ=", std::nullopt},
        {"spare bits set before two pads", "YR==", std::nullopt},
        {"spare bits set before one pad", "YWJ=", std::nullopt},
        {"padding in the middle", "YQ==YWJj", std::nullopt},
        {"three padding characters", "Y===", std::nullopt},
        {"url-safe letters", "-_-_", std::nullopt},
        {"white space", "YWJj YWJj", std::nullopt},
        {"trailing newline", "YWJj\n", std::nullopt},
        {"line break inside", "TW\nFu", std::nullopt},
        {"data after the padding", "TQ==TWFu", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = velmor::base64_decode_strict(c.text);
        ASSERT_EQ(got.has_value(), c.decoded.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.decoded) << c.name;
        }
    }
    for (std::size_t n = 0; n < 40; ++n) {
        std::vector<std::uint8_t> data(n);
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
        auto text = velmor::base64_encode(data);
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(velmor::base64_decode_strict(text), data) << n;
    }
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
    // The validator agrees with the repair: valid exactly when nothing is replaced.
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.name;
}

TEST(Utf8Valid, RefusesEveryIllFormedSequence) {
    const std::string ascii_run = "0123456789abcdef";  // past the eight-byte fast path
    struct Case {
        const char* name;
        std::string in;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii run", ascii_run, true},
        {"arabic after an ascii run", ascii_run + "\xD9\x81\xD9\x8A", true},
        {"four-byte sequence", "\xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"bad byte right after an ascii run", ascii_run + "\x80", false},
        {"bad byte in the middle of a word", "abc\xFF" "defghijk", false},
        {"overlong two bytes", "\xC1\xBF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xB0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut at the end", ascii_run + "\xE2\x82", false},
        {"NUL is valid", std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.name;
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
