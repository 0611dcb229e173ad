// Which bases a page may name for the sign-in requests: only the one the program was built
// for, every part of it alike once both are normalised; and what is sent goes to the
// compiled-in base itself.
#include "auth/service.hpp"

#include <gtest/gtest.h>

namespace velmor::auth {
namespace {

// Each row names the base compiled into the build and the base a page offers. The call either
// refuses with an InvalidOAuthUrl error whose text must match exactly, or returns the compiled-in
// base with trailing slashes removed, never the given text.
TEST(ServiceBase, OnlyTheCompiledInBaseItself) {
    // The three compiled-in bases: a bare https origin, the same origin with an API path, and a
    // plain-http loopback origin with a port.
    const char* web = "https://velmor.app";
    const char* api = "https://velmor.app/api/tracker/v2";
    const char* loopback = "http://127.0.0.1:4000";
    // Each refusal starts with this prefix followed by the given base as printed after
    // normalising. A bare host with an empty query is quoted with a slash before the "?", and a
    // trailing slash after a path is dropped.
    const std::string other = "invalid oauth url: ";
    auto not_service = [&](const std::string& base) { return other + base + " is not the Velmor service"; };
    // In these rows a non-https scheme gets this message, even when it equals a non-loopback
    // compiled-in base. With the loopback build, plain http is accepted, and https is refused as a
    // different service.
    auto not_https = [&](const std::string& base) {
        return other + base + " is not https; tokens travel over https only";
    };
    // Accepted rows list what counts as equal: surrounding blanks, scheme and host case, the
    // default port even with leading zeros, empty user info, percent-encoded host letters, dot and
    // dot-dot segments, and trailing slashes.
    struct Case {
        const char* name;
        const char* compiled_in;
        const char* given;
        // Refused rows show that path case and path percent-encoding are not normalised. Any
        // query, fragment, user info, other port, trailing host dot, other host, subdomain, scheme
        // change or bare text without a scheme is refused.
        std::string refusal;  // empty: accepted, answering the compiled-in base normalised
    } cases[] = {
        {"the service itself", web, "https://velmor.app", ""},
        {"blanks, case, default port, trailing slash", web, "  HTTPS://Velmor.App:443/ ", ""},
        {"several trailing slashes", web, "https://velmor.app///", ""},
        {"default port with leading zeros", web, "https://velmor.app:0443", ""},
        {"empty user info", web, "https://@velmor.app", ""},
        {"host percent-encoded", web, "https://velm%6Fr.app", ""},
        {"a dot segment", web, "https://velmor.app/.", ""},
        {"the API base", api, "https://velmor.app/api/tracker/v2/", ""},
        {"the API base through a dot-dot segment", api, "https://velmor.app/api/x/../tracker/v2", ""},
        {"the API base, host in capitals", api, "https://VELMOR.APP/api/tracker/v2", ""},
        {"a path on the service", web, "https://velmor.app/any/path?x=", not_service("https://velmor.app/any/path?x=")},
        {"a path under the service", web, "https://velmor.app/api/tracker/v2/",
         not_service("https://velmor.app/api/tracker/v2")},
        {"an empty query", web, "https://velmor.app?", not_service("https://velmor.app/?")},
        {"a query", web, "https://velmor.app/?next=/oauth/token", not_service("https://velmor.app/?next=/oauth/token")},
        {"a fragment", web, "https://velmor.app#frag", not_service("https://velmor.app/#frag")},
        {"an empty fragment", web, "https://velmor.app/#", not_service("https://velmor.app/#")},
        {"user and password", web, "https://user:pw@velmor.app", not_service("https://user:pw@velmor.app")},
        {"a user alone", web, "https://user@velmor.app", not_service("https://user@velmor.app")},
        {"a password alone", web, "https://:pw@velmor.app", not_service("https://:pw@velmor.app")},
        {"the service as user info of another host", web, "https://velmor.app@evil.test",
         not_service("https://velmor.app@evil.test")},
        {"another port", web, "https://velmor.app:8443", not_service("https://velmor.app:8443")},
        {"the host with a trailing dot", web, "https://velmor.app.", not_service("https://velmor.app.")},
        {"another host", web, "https://evil.test", not_service("https://evil.test")},
        {"a look-alike host", web, "https://velmor.app.evil.test", not_service("https://velmor.app.evil.test")},
        {"a subdomain", web, "https://api.velmor.app", not_service("https://api.velmor.app")},
        {"plain http to the service", web, "http://velmor.app", not_https("http://velmor.app")},
        {"another scheme", web, "ftp://velmor.app", not_https("ftp://velmor.app")},
        {"loopback in a release build", web, "http://127.0.0.1:5000", not_https("http://127.0.0.1:5000")},
        {"the API base, path in another case", api, "https://velmor.app/API/tracker/v2",
         not_service("https://velmor.app/API/tracker/v2")},
        {"the API base, path percent-encoded", api, "https://velmor.app/api/tracker/v%32",
         not_service("https://velmor.app/api/tracker/v%32")},
        {"the API base, one level up", api, "https://velmor.app/api/tracker", not_service("https://velmor.app/api/tracker")},
        {"the API base with a query", api, "https://velmor.app/api/tracker/v2?x=",
         not_service("https://velmor.app/api/tracker/v2?x=")},
        {"the web base given for the API", api, "https://velmor.app", not_service("https://velmor.app")},
        {"no URL at all", web, "velmor.app", other + "relative URL without a base"},
        {"loopback build, itself", loopback, "http://127.0.0.1:4000/", ""},
        {"loopback build, another port", loopback, "http://127.0.0.1:5999", not_service("http://127.0.0.1:5999")},
        {"loopback build, localhost", loopback, "http://localhost:4000", not_service("http://localhost:4000")},
        {"loopback build, over https", loopback, "https://127.0.0.1:4000", not_service("https://127.0.0.1:4000")},
        {"loopback build, a path", loopback, "http://127.0.0.1:4000/x", not_service("http://127.0.0.1:4000/x")},
        {"loopback build, a real host", loopback, "https://velmor.app", not_service("https://velmor.app")},
        {"a build for plain http elsewhere", "http://velmor.example", "http://velmor.example",
         not_https("http://velmor.example")},
        {"no service configured", "", "https://velmor.app", other + "no sign-in service is configured"},
    };
    // Rows are independent; each failure message carries the row name.
    for (const auto& c : cases) {
        // The page's text comes first, then the compiled-in base. An empty compiled-in base is
        // refused even when the given base is otherwise valid.
        auto base = service_base_url(c.given, c.compiled_in);
        if (!c.refusal.empty()) {
            // ASSERT ends the whole test at the first wrong acceptance; *base is streamed only
            // when the check fails, which is exactly when base holds a value.
            ASSERT_FALSE(base.ok()) << c.name << " accepted " << *base;
            EXPECT_EQ(base.error().kind(), AuthError::Kind::InvalidOAuthUrl) << c.name;
            // display() gives the full message, prefix included, compared verbatim.
            EXPECT_EQ(base.error().display(), c.refusal) << c.name;
        } else {
            // base.error() is streamed only when the assertion fails, which is when base holds an
            // error.
            ASSERT_TRUE(base.ok()) << c.name << ": " << base.error().display();
            std::string expected = c.compiled_in;
            while (expected.back() == '/') expected.pop_back();
            EXPECT_EQ(*base, expected) << c.name;
        }
    }
}

}  // namespace
}  // namespace velmor::auth
