#pragma once
// For desktop tests that run the program as main() assembles it against the fake service.
#include <glib.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "config/app_context.hpp"
#include "fake_service.hpp"
#include "shell/app.hpp"

namespace velmor::testing {

// The page's web base is a setting of the build: the test builds its context for the fake
// (a development build, whose service is on loopback) ...
inline config::AppContext fake_service_context(const FakeService& svc) {
    auto context = config::build_app_context();
    context.web_base = svc.web_base();
    context.api_base = svc.api_base();
    return context;
}

// ... and points the page's commands at the fake's port of the moment.
inline void point_at(const FakeService& svc, std::optional<nlohmann::json>& args) {
    if (!args || !args->is_object()) return;
    if (args->contains("webBase")) (*args)["webBase"] = svc.web_base();
    if (args->contains("apiBase")) (*args)["apiBase"] = svc.api_base();
}

// For g_main_context_invoke from a test's own thread, with the program's ShellHandle: ends
// the event loop with status 0.
inline gboolean request_exit(gpointer handle) {
    static_cast<shell::ShellHandle*>(handle)->windows()->request_exit(0);
    return G_SOURCE_REMOVE;
}

}  // namespace velmor::testing
