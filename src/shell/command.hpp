#pragma once
// One call from a page, as the shell hands it to the program's command handler, and the
// one-shot channel its answer goes back through. GTK-free, so the dispatcher and its
// tests use these without a display.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell_handle.hpp"

namespace velmor::shell {

// Bytes of an answer, wiped when the last holder lets go: the answer may be a screenshot in
// the clear.
using AnswerBytes = std::shared_ptr<std::vector<std::uint8_t>>;
AnswerBytes wiped_on_release(std::vector<std::uint8_t> bytes);

// The answer of the call a page will make next, read ahead by the command whose answer names
// it (the page asked for that with CommandCall::read_ahead): the call, as its name and
// arguments with a byte answer asked for, and that call's bytes. The page's module in its web
// process holds them and answers exactly that call, the next one the page makes, itself and
// at once, while no call has reached the program since the command that read them.
struct AheadAnswer {
    std::string name;
    nlohmann::json args;
    AnswerBytes bytes;
};

struct CommandAnswer {
    bool ok = false;      // success, or failure
    nlohmann::json value;  // a failure is normally a JSON string: the page is rejected with it as it is
    // A success already written as JSON text (large answers skip the JSON tree); used
    // instead of `value` when not empty.
    std::string json_text;
    // A success given as raw bytes, to a call that asked for them (CommandCall::bytes_answer):
    // the page gets a Uint8Array of exactly these bytes, with no JSON on the way. Used
    // instead of the other two when set.
    AnswerBytes bytes;
    // Beside a success: the answer of the call the page makes next (see AheadAnswer).
    std::shared_ptr<const AheadAnswer> ahead;
};

// Answers one page call exactly once, from any thread. Copies share one call: the first
// success() or failure() is delivered, later ones are ignored. When the last copy goes
// without an answer, the call is released unanswered.
class CommandReply {
public:
    // The sink sees the answer once, or nullopt when the call was released unanswered.
    // It runs on the thread that answered (or released), so it must be thread-safe.
    using Sink = std::function<void(std::optional<CommandAnswer>)>;
    static CommandReply to(Sink sink);

    void success(nlohmann::json value) const { answer(true, std::move(value)); }
    void failure(nlohmann::json value) const { answer(false, std::move(value)); }
    // Success with a value already written as JSON text.
    void success_json_text(std::string text) const;
    // The same, with the answer of the call the page makes next; only for a call that asked
    // for that (CommandCall::read_ahead).
    void success_json_text(std::string text, AheadAnswer ahead) const;
    // Success with raw bytes; only for a call that asked for them.
    void success_bytes(AnswerBytes bytes) const;
    bool answered() const { return state_ && state_->done.load(); }

private:
    struct State {
        Sink sink;
        std::atomic<bool> done{false};
        ~State();
    };
    explicit CommandReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void answer(bool ok, nlohmann::json value) const;
    std::shared_ptr<State> state_;
};

struct CommandCall {
    std::string name;
    // The arguments; nullopt when the page sent raw bytes instead (then in `bytes`).
    std::optional<nlohmann::json> args;
    std::vector<std::uint8_t> bytes;
    std::string window_label;  // the window whose page called
    ShellHandle app;
    CommandReply reply;
    // The page asked for a success as raw bytes. A command with a byte form answers so; every
    // other command, and every failure, answers as usual.
    bool bytes_answer = false;
    // The page will next make the call that this one's answer names, asking for bytes (the
    // capture file of a capture it will show): a command that knows that call may read it
    // ahead and give its answer beside its own (CommandReply::success_json_text).
    bool read_ahead = false;
};

// Runs on the UI thread for each call; says at once whether it claims the call. A claimed
// call must be answered (from any thread, at any later time); a declined one is answered
// by the shell with "Command {name} not found".
using CommandHandler = std::function<bool(CommandCall)>;

}  // namespace velmor::shell
