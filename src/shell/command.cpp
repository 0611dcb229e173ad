#include "shell/command.hpp"

namespace velmor::shell {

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
    if (state_->sink) state_->sink(CommandAnswer{ok, std::move(value), {}});
}

void CommandReply::success_json_text(std::string text) const {
    if (!state_ || state_->done.exchange(true)) return;
    if (state_->sink) state_->sink(CommandAnswer{true, nullptr, std::move(text)});
}

}  // namespace velmor::shell
