#pragma once
// For test programs that watch what the command dispatcher answers the page.
#include <functional>
#include <string>
#include <utility>

#include "shell/command.hpp"

namespace velmor::testing {

// Routes the call's answer through `hear` (on the answering thread) on its way to the page,
// which gets it unchanged. A call released unanswered is not heard: the shell answers it.
inline void hear_answer(shell::CommandCall& call, std::function<void(const shell::CommandAnswer&)> hear) {
    shell::CommandReply to_page = call.reply;
    call.reply = shell::CommandReply::to([to_page, hear = std::move(hear)](std::optional<shell::CommandAnswer> a) {
        if (!a) return;
        hear(*a);
        if (!a->ok)
            to_page.failure(a->value);
        else if (a->bytes)
            to_page.success_bytes(a->bytes);
        else if (!a->json_text.empty() && a->ahead)
            to_page.success_json_text(a->json_text, *a->ahead);
        else if (!a->json_text.empty())
            to_page.success_json_text(a->json_text);
        else
            to_page.success(a->value);
    });
}

// The answer as the page reads it: JSON text; empty for a byte answer (see CommandAnswer::bytes).
inline std::string answer_text(const shell::CommandAnswer& a) {
    if (a.bytes) return {};
    return a.json_text.empty() ? a.value.dump() : a.json_text;
}

}  // namespace velmor::testing
