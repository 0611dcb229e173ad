/*
 * Turns the JSON text a page posts into a CommandMessage, or into the failure text the page is
 * rejected with, and builds the refusal text for names the permission check turns away. Text that
 * fails nesting_within is refused as too deep before it is ever parsed.
 */
#include "shell/command_message.hpp"

#include "common/json_record.hpp"

namespace velmor::shell {

std::string acl_refusal(std::string_view name) {
    std::string text = "Command ";
    text.append(name).append(" not allowed by ACL");
    return text;
}

Result<CommandMessage, std::string> parse_command_message(std::string_view text) {
    if (!velmor::json::nesting_within(text)) return fail(std::string(kMessageTooDeep));
    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // it fails just like a non-object.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return fail(std::string(kInvalidMessage));
    auto name = json.find("n");
    if (name == json.end() || !name->is_string()) return fail(std::string(kInvalidMessage));
    CommandMessage message{name->get<std::string>(), std::nullopt, {}, false, false};
    if (auto reply = json.find("r"); reply != json.end()) {
        // Only the exact string "bytes" is accepted; any other "r" fails the whole message instead
        // of being ignored.
        if (*reply != "bytes") return fail(std::string(kInvalidMessage));
        message.bytes_answer = true;
    }
    if (auto ahead = json.find("h"); ahead != json.end()) {
        if (*ahead != true) return fail(std::string(kInvalidMessage));
        message.read_ahead = true;
    }
    // "b" wins when both "b" and "a" are present. Each element must be an unsigned integer up to
    // 255, so [256], [-1] or [1.5] fails.
    if (auto bytes = json.find("b"); bytes != json.end()) {
        if (!bytes->is_array()) return fail(std::string(kInvalidMessage));
        message.bytes.reserve(bytes->size());
        for (const auto& b : *bytes) {
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return fail(std::string(kInvalidMessage));
            message.bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
        }
    } else if (auto args = json.find("a"); args != json.end()) {
        message.args = std::move(*args);
    } else {
        // With neither "a" nor "b", args is a JSON null, not an empty object.
        message.args = nlohmann::json();  // the page passed something JSON has no form for
    }
    return message;
}

}  // namespace velmor::shell
