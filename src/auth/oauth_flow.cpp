/*
 * Runs the browser sign-in attempts through the shared pending_flows table. prepare binds a
 * loopback port, builds the authorize URL, records the attempt and starts a detached listener
 * thread. A completion then moves the entry into the waiting map, waits on the attempt's channel,
 * checks what arrived and exchanges the code for a stored session. The table's mutex orders a
 * newer prepare against completions, so that cancelling and finishing cannot cross unseen, and
 * each way out through finish_flow or a replacing prepare calls end_attempt on the attempt.
 */
#include "auth/oauth_flow.hpp"

#include <system_error>
#include <thread>
#include <vector>

#include "auth/pkce.hpp"
#include "auth/session_storage.hpp"
#include "common/process_stop.hpp"
#include "common/url.hpp"
#include "common/utf8_text.hpp"
#include "common/uuid.hpp"

namespace velmor::auth {
namespace {

// The listener of an attempt that ended without a callback takes its entry with it. An
// entry whose callback did arrive stays for complete (or the next prepare) to take.
void forget_flow(const std::string& flow_id) {
    std::lock_guard lock(pending_flows().mutex);
    // An id that has already been taken or replaced is simply not found, and erasing it does
    // nothing.
    pending_flows().flows.erase(flow_id);
}

void end_attempt(PendingOAuthFlow& flow) {
    // Once the receiver is closed, a result the listener still sends is dropped; stopping then
    // ends the listener before its deadline.
    flow.receiver->close_receiver();
    flow.listener->stop();
}

// Out of the table and into the waiting ones, where a newer prepare still finds it.
std::optional<PendingOAuthFlow> take_flow(const std::string& flow_id) {
    std::lock_guard lock(pending_flows().mutex);
    auto it = pending_flows().flows.find(flow_id);
    if (it == pending_flows().flows.end()) return std::nullopt;
    // The entry leaves the table under the lock, so a second take of the same id finds nothing and
    // its completion answers flow_cancelled.
    PendingOAuthFlow flow = std::move(it->second);
    pending_flows().flows.erase(it);
    // Only the channel and the stop handle are kept, which is all a newer prepare needs to cancel
    // this completion.
    pending_flows().waiting.insert_or_assign(flow_id, WaitingOAuthFlow{flow.receiver, flow.listener});
    return flow;
}

// What the browser brought, checked; then the code exchanged and the session stored.
Result<PublicAuthSession, AuthError> finish_flow(const ServiceBases& service, const std::string& flow_id,
                                                 PendingOAuthFlow& flow, std::optional<LoopbackResult> result,
                                                 const std::string& web_base, const FlowLimits& limits) {
    bool cancelled;
    {
        // Leaving waiting and reading cancelled under the same lock that prepare cancels under
        // means either prepare cancelled first and this answers FlowCancelled, or this left first
        // and prepare no longer sees it.
        std::lock_guard lock(pending_flows().mutex);
        pending_flows().waiting.erase(flow_id);
        cancelled = flow.receiver->cancelled();
    }
    // The attempt is ended before any check, so every answer below leaves its listener stopped.
    end_attempt(flow);
    // Cancellation is checked before the result, so a replaced attempt never signs in even when
    // its callback arrived.
    if (cancelled) return fail(AuthError::flow_cancelled());
    if (!result) return fail(AuthError::flow_timed_out());
    if (result->error) return fail(AuthError::message(std::move(*result->error)));
    // The state before the code: a stale tab's callback is a mismatch, whatever it carried.
    if (!result->state || !same_state(*result->state, flow.state)) return fail(AuthError::state_mismatch());
    // A callback whose state matches but that carries no code, such as "?state=..." alone, answers
    // missing_code.
    if (!result->code) return fail(AuthError::missing_code());

    auto session = exchange_authorization_code(service, web_base, flow.client_id, *result->code, flow.code_verifier,
                                               flow.redirect_uri, flow.scope, limits.request);
    if (!session) return fail(std::move(session).error());
    auto stored = store_session(*session);
    if (!stored) return fail(std::move(stored).error());
    return public_session(*session);
}

}  // namespace

PendingFlows& pending_flows() {
    // Never destroyed: detached listener threads may still reach it while the process ends.
    static PendingFlows* flows = new PendingFlows;
    return *flows;
}

Result<OAuthFlowHandle, AuthError> prepare_oauth_flow(const ServiceBases& service, const std::string& web_base,
                                                      const std::string& client_id,
                                                      const std::optional<std::string>& scope,
                                                      const FlowLimits& limits) {
    auto base = service_base_url(web_base, service.web_base);
    if (!base) return fail(std::move(base).error());
    // The scope is stored in the entry as given, while only its trimmed form can reach the URL.
    std::string scope_text = scope.value_or("");

    // Flow id and state are drawn separately, so the id handed back to the caller is not the value
    // the browser must echo.
    std::string flow_id = new_uuid_v4();
    std::string state = new_uuid_v4();
    PkcePair pkce = new_pkce_pair();

    // The port is bound before the URL is built because the redirect URI has to name the port the
    // system picked.
    auto socket = bind_loopback_listener();
    if (!socket) return fail(AuthError::network(std::move(socket).error()));
    auto port = local_port(*socket);
    if (!port) return fail(AuthError::network(std::move(port).error()));
    std::string redirect_uri = "http://127.0.0.1:" + std::to_string(*port) + "/callback";

    auto authorize = parse_absolute_url(*base + "/oauth/authorize");
    if (!authorize) return fail(AuthError::invalid_oauth_url(std::move(authorize).error()));
    FormPairs query{{"client_id", client_id},
                    {"redirect_uri", redirect_uri},
                    {"response_type", "code"},
                    {"state", state},
                    {"code_challenge", pkce.challenge},
                    {"code_challenge_method", "S256"}};
    std::string_view trimmed_scope = trim_unicode_white_space(scope_text);
    // A scope made only of white space adds no scope parameter at all.
    if (!trimmed_scope.empty()) query.emplace_back("scope", std::string(trimmed_scope));
    authorize->append_query_pairs(query);

    auto stop = ListenerStop::make();
    if (!stop) return fail(AuthError::network(std::move(stop).error()));
    auto channel = std::make_shared<CallbackChannel>();
    // The listener's deadline is fixed here from listener_life; max_connections keeps its default
    // of 16.
    ListenerSettings settings{state, std::chrono::steady_clock::now() + limits.listener_life, limits.request_read};

    // The entry is in before its listener runs, so that a listener ending at once still
    // finds it to take away.
    std::vector<PendingOAuthFlow> replaced;
    {
        std::lock_guard lock(pending_flows().mutex);
        // Every attempt still in the table is moved out under the lock and ended only after the
        // lock is released.
        for (auto& [id, flow] : pending_flows().flows) replaced.push_back(std::move(flow));
        pending_flows().flows.clear();
        // Cancelled under the lock, so that a completion about to finish sees it.
        for (auto& [id, waiting] : pending_flows().waiting) {
            waiting.receiver->cancel();
            waiting.listener->stop();
        }
        pending_flows().waiting.clear();
        pending_flows().flows.insert_or_assign(
            flow_id, PendingOAuthFlow{client_id, pkce.verifier, redirect_uri, state, scope_text, channel, *stop});
    }
    for (auto& flow : replaced) end_attempt(flow);

    try {
        // The thread owns the socket and shares the channel and stop handle; it removes its own
        // entry only when no result was sent, so an arrived callback stays for complete.
        std::thread([socket = std::move(socket).value(), channel, settings = std::move(settings), stop = *stop,
                     flow_id]() mutable {
            if (!loopback_listener_thread(std::move(socket), channel, std::move(settings), std::move(stop)))
                forget_flow(flow_id);
        }).detach();
    } catch (const std::system_error&) {
        // A thread that cannot be started ends the process instead of returning an error.
        stop_process("failed to spawn thread");
    }
    return OAuthFlowHandle{flow_id, authorize->serialize(), redirect_uri};
}

Result<PublicAuthSession, AuthError> complete_oauth_flow(const ServiceBases& service, const std::string& flow_id,
                                                         const std::string& web_base, const FlowLimits& limits) {
    auto flow = take_flow(flow_id);
    // An unknown id, one already taken, or one replaced by a newer prepare all read as a cancelled
    // attempt.
    if (!flow) return fail(AuthError::flow_cancelled());
    // Holds the caller for up to completion_wait; a cancel from a newer prepare ends the wait
    // early.
    auto result = flow->receiver->receive_for(limits.completion_wait);
    return finish_flow(service, flow_id, *flow, std::move(result), web_base, limits);
}

void complete_oauth_flow_later(const ServiceBases& service, const std::string& flow_id, const std::string& web_base,
                               InTurn in_turn, FlowAnswer answer, const FlowLimits& limits) {
    auto taken = take_flow(flow_id);
    if (!taken) return answer(fail(AuthError::flow_cancelled()));
    // A settled channel answers a zero wait at once, so the whole completion finishes on the
    // calling thread.
    if (taken->receiver->settled()) {
        auto result = taken->receiver->receive_for(std::chrono::milliseconds(0));
        return answer(finish_flow(service, flow_id, *taken, std::move(result), web_base, limits));
    }
    // The flow moves into shared ownership so that both the waiting thread and the job given to
    // in_turn can reach it.
    auto flow = std::make_shared<PendingOAuthFlow>(std::move(*taken));
    try {
        std::thread([service, flow_id, web_base, in_turn = std::move(in_turn), answer = std::move(answer), limits,
                     flow]() mutable {
            // The result is shared so that every copy of the job refers to one result, moved out
            // once when the job runs.
            auto result = std::make_shared<std::optional<LoopbackResult>>(flow->receiver->receive_for(limits.completion_wait));
            in_turn([service = std::move(service), flow_id = std::move(flow_id), web_base = std::move(web_base),
                     answer = std::move(answer), limits, flow, result] {
                // finish_flow runs wherever in_turn places it, so the checks, the code exchange
                // and storing the session happen there and not on the waiting thread.
                answer(finish_flow(service, flow_id, *flow, std::move(*result), web_base, limits));
            });
        }).detach();
    } catch (const std::system_error&) {
        stop_process("failed to spawn thread");
    }
}

}  // namespace velmor::auth
