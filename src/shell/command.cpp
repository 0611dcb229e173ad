#include "shell/command.hpp"

#include <malloc.h>
#include <string.h>

namespace velmor::shell {

namespace {

// A byte answer is a screenshot, a megabyte and more: released on whichever thread holds it
// last, it went back to that thread's heap, which kept its pages (with the capture's other
// buffers, freed around it) until the next capture trimmed it, minutes later. Measured with
// one window and a session after its first capture: the program's own memory (anonymous and
// shared) 31.5 MiB down to 29.6.
constexpr std::size_t kGiveBackBytes = 256 * 1024;

}  // namespace

AnswerBytes wiped_on_release(std::vector<std::uint8_t> bytes) {
    return AnswerBytes(new std::vector<std::uint8_t>(std::move(bytes)), [](std::vector<std::uint8_t>* b) {
        explicit_bzero(b->data(), b->size());
        const bool large = b->capacity() >= kGiveBackBytes;
        delete b;
        if (large) malloc_trim(0);
    });
}

CommandReply CommandReply::to(Sink sink) {
    auto state = std::make_shared<State>();
    state->sink = std::move(sink);
    return CommandReply(std::move(state));
}

CommandReply::State::~State() {
    if (!done.exchange(true) && sink) sink(std::nullopt);
}

void CommandReply::answer(bool ok, nlohmann::json value) const {
    if (!state_ || state_->done.exchange(true)) return;
    if (state_->sink) state_->sink(CommandAnswer{ok, std::move(value), {}, nullptr, nullptr});
}

void CommandReply::success_json_text(std::string text) const {
    if (!state_ || state_->done.exchange(true)) return;
    if (state_->sink) state_->sink(CommandAnswer{true, nullptr, std::move(text), nullptr, nullptr});
}

void CommandReply::success_json_text(std::string text, AheadAnswer ahead) const {
    if (!state_ || state_->done.exchange(true)) return;
    if (state_->sink)
        state_->sink(CommandAnswer{true, nullptr, std::move(text), nullptr,
                                   std::make_shared<const AheadAnswer>(std::move(ahead))});
}

void CommandReply::success_bytes(AnswerBytes bytes) const {
    if (!state_ || state_->done.exchange(true)) return;
    if (state_->sink) state_->sink(CommandAnswer{true, nullptr, {}, std::move(bytes), nullptr});
}

}  // namespace velmor::shell
