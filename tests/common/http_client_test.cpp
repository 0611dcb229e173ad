// Against small real HTTP servers on loopback.
#include "common/http_client.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/ca_bundle.hpp"
#include "self_signed_server.hpp"
#include "test_http_server.hpp"

namespace velmor {
namespace {

using testing::HttpExchange;
using testing::LoopbackHttpServer;
using testing::SelfSignedServer;

TEST(HttpClient, SendsThePostAsGivenWithCurlsDefaultHeaders) {
    LoopbackHttpServer server([](const HttpExchange&) { return LoopbackHttpServer::reply(201, "made"); });
    auto response = http_send({"POST", server.url("/oauth/token"), {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=1&b=2"});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "made");
    EXPECT_FALSE(response->body_error);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/oauth/token");
    EXPECT_EQ(seen[0].body, "a=1&b=2");
    EXPECT_EQ(seen[0].header("accept"), "*/*");
    EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(seen[0].has_header("user-agent"));

    std::string big(5000, 'x');
    ASSERT_TRUE(http_send({"POST", server.url("/big"), {}, big}).ok());
    seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body, big);
    EXPECT_FALSE(seen[1].has_header("expect")) << "a large body is sent at once";
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
    int hops = 0;
    LoopbackHttpServer server([&](const HttpExchange& e) {
        if (e.target == "/final") return LoopbackHttpServer::reply(200, "end");
        ++hops;
        int n = std::stoi(e.target.substr(1));
        std::string next = n == 0 ? "/final" : "/" + std::to_string(n - 1);
        return LoopbackHttpServer::reply(302, "", {{"Location", next}});
    });
    auto ten = http_send({"GET", server.url("/9"), {}, ""});
    ASSERT_TRUE(ten.ok()) << ten.error();
    EXPECT_EQ(ten->body, "end");
    auto eleven = http_send({"GET", server.url("/10"), {}, ""});
    ASSERT_FALSE(eleven.ok());
    EXPECT_NE(eleven.error().find("redirect"), std::string::npos) << eleven.error();
}

TEST(HttpClient, RefusedConnectionIsAnErrorText) {
    auto port = LoopbackHttpServer::unused_port();
    auto response = http_send({"POST", "http://127.0.0.1:" + std::to_string(port) + "/x", {}, ""});
    ASSERT_FALSE(response.ok());
    EXPECT_FALSE(response.error().empty());
}

TEST(HttpClient, OnlyExplicitHttpUrlsAreSent) {
    LoopbackHttpServer server([](const HttpExchange&) { return LoopbackHttpServer::reply(200, "x"); });
    struct Case {
        std::string url, error;
    } cases[] = {
        {"localhost:" + std::to_string(server.port()) + "/x", "URL scheme is not allowed"},
        {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/x", "URL scheme is not allowed"},
        {"/x", "relative URL without a base"},
    };
    for (const auto& c : cases) {
        auto response = http_send({"POST", c.url, {}, "secret"});
        ASSERT_FALSE(response.ok()) << c.url;
        EXPECT_EQ(response.error(), c.error) << c.url;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, SilentServerHitsTheHeaderLimit) {
    LoopbackHttpServer server([](const HttpExchange&) { return LoopbackHttpServer::silence(); });
    HttpLimits limits;
    limits.head = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    auto response = http_send({"GET", server.url("/"), {}, ""}, limits);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "operation timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(HttpClient, StalledBodyHitsTheBodyLimitAndKeepsTheStatus) {
    LoopbackHttpServer server([](const HttpExchange&) {
        return LoopbackHttpServer::stall_after("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    });
    HttpLimits limits;
    limits.body = std::chrono::milliseconds(300);
    auto response = http_send({"GET", server.url("/"), {}, ""}, limits);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body_error, "operation timed out");
}

TEST(HttpClient, BodyCutShortKeepsTheStatus) {
    LoopbackHttpServer server([](const HttpExchange&) {
        return LoopbackHttpServer::raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\npartial");
    });
    auto response = http_send({"GET", server.url("/"), {}, ""});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 500);
    EXPECT_TRUE(response->body_error.has_value());
}

TEST(HttpClient, HttpsIsCheckedAgainstTheCompiledInRootsOnly) {
    EXPECT_NE(ca_bundle_pem().find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
    SelfSignedServer server;
    ASSERT_GT(server.port(), 0) << "openssl s_server did not start";
    // Roots offered through the environment must not count either.
    server.offer_as_roots(true);
    auto response = http_send({"GET", server.url("/"), {}, ""});
    server.offer_as_roots(false);
    ASSERT_FALSE(response.ok()) << "a self-signed certificate was accepted";
    EXPECT_NE(response.error().find("certificate"), std::string::npos) << response.error();
}

}  // namespace
}  // namespace velmor
