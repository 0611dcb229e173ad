#pragma once
// A real OAuth authorize + token + sign-out endpoint on loopback for the sign-in tests.
// The authorize endpoint approves at once and redirects to the given redirect URI with a
// fresh code; the token endpoint grants a code only for the client id, the redirect URI
// and the PKCE S256 verifier (RFC 7636 section 4.6) it was issued for.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "auth/pkce.hpp"
#include "auth/service.hpp"
#include "common/form_urlencoded.hpp"
#include "test_http_server.hpp"

namespace velmor::testing {

// The service of a development build, which runs on loopback: a test's endpoint on a port
// of the moment is built in as the service.
inline auth::ServiceBases service_at(const std::string& web_base) { return {web_base, web_base + "/api/tracker/v2"}; }

class TokenEndpoint {
public:
    struct Issued {
        std::string client_id, redirect_uri, challenge, method;
    };

    // The whole answer to every token request when set (status and body).
    std::optional<std::pair<int, std::string>> forced_answer;
    // The JSON body of a granted request.
    std::string grant_body =
        R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":3600,"token_type":"Bearer",)"
        R"("scope":"tracker:read","user":{"id":7,"name":"Mona","email":"mona@example.com"}})";
    std::string expected_client_id = "velmor-desktop";
    // Runs on the server's thread as each token request arrives, before it is answered.
    std::function<void()> on_token_request;

    TokenEndpoint() : server_([this](const HttpExchange& e) { return handle(e); }) {}

    std::string base() const { return server_.base(); }
    auth::ServiceBases service() const { return service_at(base()); }
    std::vector<HttpExchange> requests() const { return server_.requests(); }
    std::vector<HttpExchange> requests_to(const std::string& path_prefix) const {
        std::vector<HttpExchange> out;
        for (auto& r : server_.requests())
            if (r.target.rfind(path_prefix, 0) == 0) out.push_back(r);
        return out;
    }
    // Why the last token request was refused, for test messages.
    std::string last_refusal() const {
        std::lock_guard lock(mutex_);
        return last_refusal_;
    }

private:
    static std::string value_of(const FormPairs& pairs, const std::string& name) {
        for (auto& [k, v] : pairs)
            if (k == name) return v;
        return {};
    }

    LoopbackHttpServer::Reply refuse(std::string why) {
        std::lock_guard lock(mutex_);
        last_refusal_ = why;
        return LoopbackHttpServer::reply(400, R"({"error":"invalid_grant"})");
    }

    LoopbackHttpServer::Reply handle(const HttpExchange& e) {
        if (e.target.rfind("/oauth/authorize?", 0) == 0) {
            auto q = form_urlencoded_parse(e.target.substr(e.target.find('?') + 1));
            std::string code = "code-" + std::to_string(++counter_);
            {
                std::lock_guard lock(mutex_);
                issued_[code] = {value_of(q, "client_id"), value_of(q, "redirect_uri"), value_of(q, "code_challenge"),
                                 value_of(q, "code_challenge_method")};
            }
            std::string location = value_of(q, "redirect_uri") + "?" +
                                   form_urlencoded_serialize({{"code", code}, {"state", value_of(q, "state")}});
            return LoopbackHttpServer::reply(302, "", {{"Location", location}});
        }
        if (e.target == "/oauth/token") {
            if (on_token_request) on_token_request();
            if (forced_answer) return LoopbackHttpServer::reply(forced_answer->first, forced_answer->second);
            auto form = form_urlencoded_parse(e.body);
            if (e.header("content-type") != "application/x-www-form-urlencoded") return refuse("content type");
            if (value_of(form, "client_id") != expected_client_id) return refuse("client id");
            std::string grant = value_of(form, "grant_type");
            if (grant == "refresh_token") {
                if (value_of(form, "refresh_token").empty()) return refuse("no refresh token");
                return LoopbackHttpServer::reply(200, grant_body);
            }
            if (grant != "authorization_code") return refuse("grant type");
            Issued issued;
            {
                std::lock_guard lock(mutex_);
                auto it = issued_.find(value_of(form, "code"));
                if (it == issued_.end()) return refuse("unknown code");
                issued = it->second;
                issued_.erase(it);  // a code is good once
            }
            std::string verifier = value_of(form, "code_verifier");
            if (issued.method != "S256") return refuse("method");
            if (verifier.size() < 43 || verifier.size() > 128) return refuse("verifier length");
            for (char c : verifier)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' && c != '~')
                    return refuse("verifier alphabet");
            if (auth::code_challenge_s256(verifier) != issued.challenge) return refuse("pkce");
            if (value_of(form, "redirect_uri") != issued.redirect_uri) return refuse("redirect uri");
            if (issued.client_id != value_of(form, "client_id")) return refuse("client id of code");
            return LoopbackHttpServer::reply(200, grant_body);
        }
        if (e.target.size() >= 12 && e.target.compare(e.target.size() - 12, 12, "/auth/logout") == 0)
            return LoopbackHttpServer::reply(204, "");
        return LoopbackHttpServer::reply(404, "not found");
    }

    mutable std::mutex mutex_;
    std::map<std::string, Issued> issued_;
    std::string last_refusal_;
    int counter_ = 0;
    LoopbackHttpServer server_;  // last: it stops before the state it reads goes away
};

}  // namespace velmor::testing
