#pragma once
// The program's 20 commands: one table, one argument reader, one command thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "main/command_args.hpp"
#include "shell/command.hpp"
#include "shell/shell_handle.hpp"

namespace velmor::app {

// A command's answer: JSON text on success, the error text on failure (sent as a JSON string).
using Answer = Result<std::string, std::string>;

using Operation = Answer (*)(const shell::ShellHandle& app, std::string_view name, const std::vector<ArgValue>& args);

// How an operation that answers later goes on: `in_turn` runs a job on the command thread
// behind the calls waiting there, `answer` answers the call (once; later answers are
// ignored). Both may be called from any thread.
struct LaterAnswer {
    std::function<void(std::function<void()>)> in_turn;
    std::function<void(Answer)> answer;
};
using WaitingOperation = void (*)(const shell::ShellHandle& app, const std::vector<ArgValue>& args, LaterAnswer later);
// The same command's success as raw bytes, for a page that asks for them: the bytes its JSON
// answer spells as an array of integers.
using BytesAnswer = Result<std::vector<std::uint8_t>, std::string>;
using BytesOperation = BytesAnswer (*)(const shell::ShellHandle& app, std::string_view name,
                                       const std::vector<ArgValue>& args);

// For a command whose answer names the call the page makes next, asking for bytes: that call,
// as its name and arguments, or nothing when the answer names none.
struct NextCall {
    std::string name;
    nlohmann::json args;
};
using NextByteCall = std::optional<NextCall> (*)(const std::string& answer);

struct CommandRow {
    std::string_view name;
    std::vector<ArgSpec> args;  // page keys in reading order; `app`, `queue`, `monitor` are injected
    Operation operation;
    // Carried out on arrival, on the UI thread, instead of in turn on the command thread.
    // Only for work that waits for nothing: it must not sit behind another command, and it
    // cannot hold up the windows.
    bool at_once = false;
    // In place of `operation`, for a command that waits for something outside the program
    // (a sign-in, for the browser): it starts in its turn, waits without holding the
    // command thread, and finishes and answers in a later turn.
    WaitingOperation waits = nullptr;
    // Set for a command whose answer is bytes (read_capture_file): it runs instead of
    // `operation` when the call asks for a byte answer, with the same arguments and failures.
    BytesOperation bytes_operation = nullptr;
    // Set for a command whose answer names the page's next call (capture_screenshot: the first
    // capture's file, which the page reads for its preview). When the page says it will make
    // that call (CommandCall::read_ahead), the call is made here, right after the command, as
    // the page would make it, and its bytes go with the answer; the page's module answers the
    // call from them without a trip back.
    NextByteCall next_byte_call = nullptr;
};

const std::vector<CommandRow>& command_table();
const CommandRow* find_command(std::string_view name);

// Runs one command on the calling thread: reads its arguments and calls its operation.
// `args` is empty when the call carried raw bytes. An exception of the operation (memory
// running out on a very large file) becomes a failure answer "internal error: ...". A
// `waits` row holds the calling thread until it has answered, its later work included.
Answer run_command(const CommandRow& row, const shell::ShellHandle& app, const std::optional<nlohmann::json>& args);
// The same through the row's byte form; only for a row that has one.
BytesAnswer run_bytes_command(const CommandRow& row, const shell::ShellHandle& app,
                              const std::optional<nlohmann::json>& args);

// The program's command handler: claims the 20 names at once and runs each claimed call
// on the command thread (or at once, for an `at_once` row; a `waits` row starts there and
// answers from a later turn), answering the page that called exactly once.
bool dispatch_command(shell::CommandCall call);

// One thread that runs claimed commands one at a time, in arrival order, from all windows.
// It lives until the process ends; ending the process does not wait for it. A job that
// ends by an exception stops the process through the fatal stop, with the exception's text.
class CommandThread {
public:
    static CommandThread& instance();
    void post(std::function<void()> job);

private:
    CommandThread();
    struct State;
    State* state_;
};

}  // namespace velmor::app
