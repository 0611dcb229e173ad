// The whole sign-in road against the fake Velmor service: browser sign-in, refresh and
// sign-out, with the session in the real Secret Service of the virtual desktop.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "auth/commands.hpp"
#include "common/http_client.hpp"
#include "fake_service.hpp"

namespace velmor::auth {
namespace {

// This client id is passed to prepare_oauth_flow, and the signed-in session must carry it back.
const char* kClient = "velmor-tracker-desktop";

// Each test gets its own freshly started fake service and an empty session store.
class FakeServiceSignIn : public ::testing::Test {
protected:
    std::unique_ptr<velmor::testing::FakeService> svc;
    void SetUp() override {
        auto started = velmor::testing::FakeService::start();
        ASSERT_TRUE(started.ok()) << started.error();
        // Moving the value out of the result hands the fixture ownership of the running fake.
        svc = std::move(started).value();
        ASSERT_TRUE(clear_session().ok());
    }
    // A development build made for this fake: its bases are the compiled-in service.
    ServiceBases service() const { return {svc->web_base(), svc->api_base()}; }
    // Prepares a flow against the fake's own bases, fetches the authorize URL as the browser
    // would, then completes the flow. A failed prepare returns its error. A failed page fetch is
    // only recorded, so completion still runs and reports its own error.
    Result<PublicAuthSession, AuthError> sign_in() {
        auto handle = prepare_oauth_flow(service(), svc->web_base(), kClient, std::string("tracker:read tracker:write"));
        if (!handle) return fail(std::move(handle).error());
        auto page = http_send({"GET", handle->authorize_url, {}, ""});  // the browser
        EXPECT_TRUE(page.ok()) << page.error();
        return complete_oauth_flow(service(), handle->flow_id, svc->web_base());
    }
};

// Everything this process writes to standard error while it lives.
class StderrCapture {
public:
    // Flushes stdio first so earlier output stays on the real stream. It then keeps a duplicate of
    // descriptor 2 and points descriptor 2 at a file in the test temp directory named by the
    // process id.
    StderrCapture() : path_(::testing::TempDir() + "/stderr-" + std::to_string(::getpid())) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Flushes again so buffered text lands in the file, restores the saved descriptor, then reads
    // the file and deletes it. Call it once, since the saved descriptor is closed here.
    std::string finish() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::ifstream in(path_);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(path_.c_str());
        return text;
    }

private:
    std::string path_;
    int saved_ = -1;
};

TEST_F(FakeServiceSignIn, SignInRefreshAndSignOut) {
    StderrCapture err;
    auto session = sign_in();
    ASSERT_TRUE(session.ok()) << session.error().display();
    EXPECT_EQ(session->client_id, kClient);
    auto first = try_load_session();
    // The first stored session is kept so its refresh token can be compared after renewal.
    ASSERT_TRUE(first.ok() && *first);

    auto renewed = refresh_session(service(), svc->web_base());
    ASSERT_TRUE(renewed.ok()) << renewed.error().display();
    ASSERT_TRUE(*renewed);
    // A refresh answers a new access token and rewrites the stored session.
    EXPECT_NE((*renewed)->access_token, session->access_token);
    auto second = try_load_session();
    EXPECT_NE((*second)->refresh_token, (*first)->refresh_token) << "the service rotates refresh tokens";

    ASSERT_TRUE(logout(service(), svc->web_base(), svc->api_base()).ok());
    EXPECT_FALSE(*try_load_session());
    // The fake's request log for the logout path shows that the bearer sign-out reached it and was
    // answered 204.
    auto log = svc->control("GET", "/__control/requests?path=/api/tracker/v2/auth/logout");
    EXPECT_EQ(log.status, 200);
    EXPECT_NE(log.body.find("\"status\":204"), std::string::npos) << log.body;

    std::string written = err.finish();
    // All four token values, from before and after the refresh, are checked against everything
    // written to standard error during the test.
    for (const std::string& secret : {(*first)->access_token, (*first)->refresh_token, (*second)->access_token,
                                      (*second)->refresh_token})
        EXPECT_EQ(written.find(secret), std::string::npos) << "a token reached standard error";
}

TEST_F(FakeServiceSignIn, DeniedSignInAnswersTheServicesError) {
    // Dividing the status by 100 accepts any 2xx answer from the control endpoint.
    ASSERT_EQ(svc->control("POST", "/__control/state", R"({"authorize":"deny"})").status / 100, 2);
    auto session = sign_in();
    ASSERT_FALSE(session.ok());
    // The service's error code is shown as it came, with no prefix.
    EXPECT_EQ(session.error().display(), "access_denied");
    EXPECT_FALSE(*try_load_session());
}

TEST_F(FakeServiceSignIn, RevokedRefreshSignsOut) {
    ASSERT_TRUE(sign_in().ok());
    // Expires refresh tokens on the fake so that the next refresh is refused.
    ASSERT_EQ(svc->control("POST", "/__control/expire-tokens", R"({"refresh":true})").status / 100, 2);
    auto renewed = refresh_session(service(), svc->web_base());
    ASSERT_TRUE(renewed.ok()) << renewed.error().display();
    // A refused refresh is a success with an empty result rather than an error, and it removes the
    // stored session.
    EXPECT_FALSE(*renewed);
    EXPECT_FALSE(*try_load_session());
}

}  // namespace
}  // namespace velmor::auth
