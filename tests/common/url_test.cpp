#include "common/url.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

struct Case {
    const char* name;
    const char* input;
    const char* serialized;  // null when parsing must fail
    const char* error;
};

const Case kCases[] = {
    {"empty path becomes slash", "https://velmor.app", "https://velmor.app/", nullptr},
    {"scheme and host lower-cased", "HTTPS://Velmor.APP/Path", "https://velmor.app/Path", nullptr},
    {"default port dropped", "http://example.com:80/", "http://example.com/", nullptr},
    {"https default port dropped", "https://example.com:0443/", "https://example.com/", nullptr},
    {"other port kept", "http://example.com:8080", "http://example.com:8080/", nullptr},
    {"dot segments resolved", "https://x.com/a/./b/../c/%2e%2E/d", "https://x.com/a/d", nullptr},
    {"trailing double dot keeps slash", "https://x.com/a/b/..", "https://x.com/a/", nullptr},
    {"backslash is a slash in special urls", "http://example.com\\a\\b", "http://example.com/a/b", nullptr},
    {"missing slashes tolerated", "http:example.com/x", "http://example.com/x", nullptr},
    {"extra slashes tolerated", "https:////example.com", "https://example.com/", nullptr},
    {"tabs and newlines removed", "ht\ttp://exa\nmple.com/a\rb", "http://example.com/ab", nullptr},
    {"path escapes", "https://x.com/a b\"<>`{}^", "https://x.com/a%20b%22%3C%3E%60%7B%7D%5E", nullptr},
    {"query escapes special", "https://x.com/?q=a b'\"", "https://x.com/?q=a%20b%27%22", nullptr},
    {"query escapes non-special", "foo://x/?q='", "foo://x/?q='", nullptr},
    {"fragment escapes", "https://x.com/#a b`", "https://x.com/#a%20b%60", nullptr},
    {"non-ascii path bytes escaped", "https://x.com/\xD9\x81", "https://x.com/%D9%81", nullptr},
    {"userinfo kept and escaped", "http://us er:p@ss@host/", "http://us%20er:p%40ss@host/", nullptr},
    {"percent-encoded host decoded", "http://%41.com/", "http://a.com/", nullptr},
    {"idna host", "https://B\xC3\xBC" "cher.de/", "https://xn--bcher-kva.de/", nullptr},
    {"loopback ipv4", "http://127.0.0.1:3000/x", "http://127.0.0.1:3000/x", nullptr},
    {"hex and short ipv4", "http://0x7f.1/", "http://127.0.0.1/", nullptr},
    {"single number ipv4", "http://3232235521/", "http://192.168.0.1/", nullptr},
    {"ipv6 compressed", "http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", nullptr},
    {"ipv6 longest zero run", "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", nullptr},
    {"ipv6 embedded ipv4", "http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", nullptr},
    {"opaque path", "mailto:a@b.c", "mailto:a@b.c", nullptr},
    {"non-special with authority", "foo://Host/p", "foo://Host/p", nullptr},
    {"file drive letter", "file:///C|/x", "file:///C:/x", nullptr},
    {"file localhost", "file://localhost/etc", "file:///etc", nullptr},
    {"no scheme", "velmor.app", nullptr, "relative URL without a base"},
    {"empty", "", nullptr, "relative URL without a base"},
    {"path only", "/oauth/token", nullptr, "relative URL without a base"},
    {"scheme without host", "http://", nullptr, "empty host"},
    {"userinfo without host", "http://user@/", nullptr, "empty host"},
    {"space in host", "http://exa mple.com/", nullptr, "invalid domain character"},
    {"percent in decoded host", "http://a%25b.com/", nullptr, "invalid domain character"},
    {"port too large", "http://example.com:65536/", nullptr, "invalid port number"},
    {"port not a number", "http://example.com:80a/", nullptr, "invalid port number"},
    {"ipv4 part too large", "http://1.2.3.256/", nullptr, "invalid IPv4 address"},
    {"host ending in a number", "http://a.b.1/", nullptr, "invalid IPv4 address"},
    {"ipv6 unclosed", "http://[::1/", nullptr, "invalid IPv6 address"},
    {"ipv6 two compressions", "http://[1::2::3]/", nullptr, "invalid IPv6 address"},
};

TEST(ParseAbsoluteUrl, FollowsTheUrlStandard) {
    for (const Case& c : kCases) {
        auto url = parse_absolute_url(c.input);
        if (c.serialized) {
            ASSERT_TRUE(url.ok()) << c.name << ": " << url.error();
            EXPECT_EQ(url->serialize(), c.serialized) << c.name;
        } else {
            ASSERT_FALSE(url.ok()) << c.name << ": parsed as " << url->serialize();
            EXPECT_EQ(url.error(), c.error) << c.name;
        }
    }
}

TEST(ParseAbsoluteUrl, AppendsQueryPairsAfterAnyExistingQuery) {
    auto bare = parse_absolute_url("https://x.com/oauth/authorize");
    ASSERT_TRUE(bare.ok());
    bare->append_query_pairs({{"a", "1 2"}, {"b", "x/y"}});
    EXPECT_EQ(bare->serialize(), "https://x.com/oauth/authorize?a=1+2&b=x%2Fy");

    auto with_query = parse_absolute_url("https://x.com/p?k=v");
    ASSERT_TRUE(with_query.ok());
    with_query->append_query_pairs({{"a", "1"}});
    EXPECT_EQ(with_query->serialize(), "https://x.com/p?k=v&a=1");

    auto empty_query = parse_absolute_url("https://x.com/p?#f");
    ASSERT_TRUE(empty_query.ok());
    empty_query->append_query_pairs({{"a", "1"}});
    EXPECT_EQ(empty_query->serialize(), "https://x.com/p?a=1#f");
}

}  // namespace
}  // namespace velmor
