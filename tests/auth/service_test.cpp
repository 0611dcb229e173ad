// Which bases a page may name for the sign-in requests: only the service the program was
// built for, over https; a development build on loopback accepts loopback ports.
#include "auth/service.hpp"

#include <gtest/gtest.h>

namespace velmor::auth {
namespace {

TEST(ServiceBase, OnlyTheBuiltInOriginOverHttps) {
    struct Case {
        const char* name;
        const char* compiled_in;
        const char* given;
        const char* refusal;  // null: accepted, answered normalised
    } cases[] = {
        {"the service itself", "https://velmor.app", "https://velmor.app", nullptr},
        {"written otherwise, same origin", "https://velmor.app", "  HTTPS://Velmor.App:443/ ", nullptr},
        {"a path under the service", "https://velmor.app", "https://velmor.app/api/tracker/v2/", nullptr},
        {"plain http to the service", "https://velmor.app", "http://velmor.app",
         "invalid oauth url: http://velmor.app is not https; tokens travel over https only"},
        {"another host", "https://velmor.app", "https://evil.test", "invalid oauth url: https://evil.test is not the Velmor service"},
        {"a look-alike host", "https://velmor.app", "https://velmor.app.evil.test",
         "invalid oauth url: https://velmor.app.evil.test is not the Velmor service"},
        {"a subdomain", "https://velmor.app", "https://api.velmor.app",
         "invalid oauth url: https://api.velmor.app is not the Velmor service"},
        {"another port", "https://velmor.app", "https://velmor.app:8443",
         "invalid oauth url: https://velmor.app:8443 is not the Velmor service"},
        {"loopback in a release build", "https://velmor.app", "http://127.0.0.1:5000",
         "invalid oauth url: http://127.0.0.1:5000 is not https; tokens travel over https only"},
        {"another scheme", "https://velmor.app", "ftp://velmor.app",
         "invalid oauth url: ftp://velmor.app is not https; tokens travel over https only"},
        {"no URL at all", "https://velmor.app", "velmor.app", "invalid oauth url: relative URL without a base"},
        {"loopback build, another port", "http://127.0.0.1:4000", "http://127.0.0.1:5999", nullptr},
        {"loopback build, IPv6 loopback", "http://127.0.0.1:4000", "http://[::1]:7", nullptr},
        {"loopback build, localhost", "http://localhost:4000", "https://localhost:7/x", nullptr},
        {"loopback build, the rest of 127/8", "http://127.0.0.1:4000", "http://127.1.2.3:7", nullptr},
        {"loopback build, a real host", "http://127.0.0.1:4000", "https://velmor.app",
         "invalid oauth url: https://velmor.app is not the Velmor service"},
        {"loopback build, a private address", "http://127.0.0.1:4000", "http://10.0.0.1:4000",
         "invalid oauth url: http://10.0.0.1:4000 is not the Velmor service"},
        {"loopback build, a host named like loopback", "http://127.0.0.1:4000", "http://127.0.0.1.evil.test",
         "invalid oauth url: http://127.0.0.1.evil.test is not the Velmor service"},
        {"no service configured", "", "https://velmor.app", "invalid oauth url: no sign-in service is configured"},
    };
    for (const auto& c : cases) {
        auto base = service_base_url(c.given, c.compiled_in);
        if (c.refusal) {
            ASSERT_FALSE(base.ok()) << c.name << " accepted " << *base;
            EXPECT_EQ(base.error().kind(), AuthError::Kind::InvalidOAuthUrl) << c.name;
            EXPECT_EQ(base.error().display(), c.refusal) << c.name;
        } else {
            EXPECT_TRUE(base.ok()) << c.name << ": " << base.error().display();
        }
    }
}

}  // namespace
}  // namespace velmor::auth
