// The path of one page call: the text a page posts, read by the bridge, then the argument
// readers of every command row (record readers included). No operation runs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "main/dispatch.hpp"
#include "shell/command_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = velmor::shell::parse_command_message(text);
    if (!message) return 0;
    for (const auto& row : velmor::app::command_table()) {
        auto values = velmor::app::read_args(row.name, row.args, message->args);
        if (!values) {
            // Every refusal is an argument error naming this command.
            if (values.error().find("for command `" + std::string(row.name) + "`") == std::string::npos) __builtin_trap();
        }
    }
    return 0;
}
