#pragma once
// Browser sign-in: authorization code with PKCE (S256), redirected to a listener
// on 127.0.0.1.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "auth/auth_error.hpp"
#include "auth/loopback_listener.hpp"
#include "auth/records.hpp"
#include "auth/token_client.hpp"
#include "common/json_record.hpp"
#include "common/result.hpp"

namespace velmor::auth {

struct OAuthFlowHandle {
    std::string flow_id;
    std::string authorize_url;
    std::string redirect_uri;

    static constexpr std::string_view record_name = "OAuthFlowHandle";
    static constexpr auto record_fields() {
        return std::tuple{json::field("flow_id", &OAuthFlowHandle::flow_id),
                          json::field("authorize_url", &OAuthFlowHandle::authorize_url),
                          json::field("redirect_uri", &OAuthFlowHandle::redirect_uri)};
    }
};

struct PendingOAuthFlow {
    std::string client_id;
    std::string code_verifier;
    std::string redirect_uri;
    std::string state;
    std::string scope;  // as given, untrimmed
    std::shared_ptr<CallbackChannel> receiver;
    std::shared_ptr<ListenerStop> listener;
};

// An attempt that a completion has taken and that waits for the browser (or for its turn
// to finish): what a newer prepare needs to end it.
struct WaitingOAuthFlow {
    std::shared_ptr<CallbackChannel> receiver;
    std::shared_ptr<ListenerStop> listener;
};

// The prepared attempts, by flow id. An entry goes when complete takes it, when a newer
// prepare replaces it, or when its listener ends without a callback; so abandoned
// attempts hold no thread, port or entry for long.
struct PendingFlows {
    std::mutex mutex;
    std::map<std::string, PendingOAuthFlow> flows;
    // Taken by a completion that has not answered yet, by flow id.
    std::map<std::string, WaitingOAuthFlow> waiting;
};
PendingFlows& pending_flows();

// How long an attempt may wait for the browser. The program uses the defaults; tests
// shorten them.
struct FlowLimits {
    std::chrono::milliseconds listener_life{std::chrono::seconds(300)};
    std::chrono::milliseconds completion_wait{std::chrono::seconds(300)};
    // How long one connection to the listener may take to send its request head.
    std::chrono::milliseconds request_read{std::chrono::seconds(5)};
    RequestLimits request;
};

// One attempt at a time: a new one ends every attempt still waiting in the table (its
// listener stops, its entry goes) and every completion still waiting for the browser
// (it answers FlowCancelled at once). The web base must name `service`
// (check_service_base); the authorize URL is built on the compiled-in base.
Result<OAuthFlowHandle, AuthError> prepare_oauth_flow(const ServiceBases& service, const std::string& web_base,
                                                      const std::string& client_id,
                                                      const std::optional<std::string>& scope,
                                                      const FlowLimits& limits = {});

// Whatever it answers, the attempt is over afterwards: its listener is stopped too.
// Holds the calling thread while it waits for the browser.
Result<PublicAuthSession, AuthError> complete_oauth_flow(const ServiceBases& service, const std::string& flow_id,
                                                         const std::string& web_base, const FlowLimits& limits = {});

// Runs `job` where the caller's other work runs, after what is already waiting there.
using InTurn = std::function<void(std::function<void()>)>;
using FlowAnswer = std::function<void(Result<PublicAuthSession, AuthError>)>;

// complete_oauth_flow without holding the caller while the browser is away: the attempt is
// taken at once, on the calling thread; when the browser is back already, it is finished
// and answered there and then. Otherwise the wait goes on a thread of its own, and what
// follows it (the checks, the code exchange, storing the session) is handed to `in_turn`,
// which also calls `answer`.
void complete_oauth_flow_later(const ServiceBases& service, const std::string& flow_id, const std::string& web_base,
                               InTurn in_turn, FlowAnswer answer, const FlowLimits& limits = {});

}  // namespace velmor::auth
