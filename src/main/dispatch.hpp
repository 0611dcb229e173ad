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

struct CommandRow {
    std::string_view name;
    std::vector<ArgSpec> args;  // page keys in reading order; `app`, `queue`, `monitor` are injected
    Operation operation;
};

const std::vector<CommandRow>& command_table();
const CommandRow* find_command(std::string_view name);

// Runs one command on the calling thread: reads its arguments and calls its operation.
// `args` is empty when the call carried raw bytes.
Answer run_command(const CommandRow& row, const shell::ShellHandle& app, const std::optional<nlohmann::json>& args);

// The program's command handler: claims the 20 names at once and runs each claimed call
// on the command thread, answering the page that called exactly once.
bool dispatch_command(shell::CommandCall call);

// One thread that runs claimed commands one at a time, in arrival order, from all windows.
// It lives until the process ends; ending the process does not wait for it.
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
