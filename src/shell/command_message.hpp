#pragma once
// The text a page posts for one call, {"n": name, "a": args} or {"n": name, "b": [bytes]},
// with "r": "bytes" when it asks for a success as raw bytes and "h": true when it will next
// make the call the answer names (CommandCall::read_ahead), read into its parts. GTK-free:
// the bridge and its tests use the same reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velmor::shell {

struct CommandMessage {
    std::string name;
    std::optional<nlohmann::json> args;  // nullopt when the page sent raw bytes
    std::vector<std::uint8_t> bytes;
    bool bytes_answer = false;  // "r": "bytes"
    bool read_ahead = false;    // "h": true
};

inline constexpr std::string_view kInvalidMessage = "invalid command message";
inline constexpr std::string_view kMessageTooDeep = "invalid command message: nested too deeply";

// The one refusal text of the permission check: "Command {name} not allowed by ACL".
std::string acl_refusal(std::string_view name);

// A page may post any text. One nested deeper than json::kMaxDepth is refused before it
// is parsed: every later step (copies of the arguments, the record readers, the type
// texts of argument errors) walks the tree recursively.
Result<CommandMessage, std::string> parse_command_message(std::string_view text);

}  // namespace velmor::shell
