#pragma once
// Reading a command's page keys by their kinds, with the argument error texts the page sees.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace velmor::app {

enum class ArgKind {
    Text,             // required JSON string
    Flag,             // required true/false
    OptionalFlag,     // absent or null: false
    OptionalText,     // absent or null: none
    OptionalInteger,  // absent or null: none (the row's default applies)
    Record,           // required; the value goes to the record's own reader
};

struct ArgSpec {
    ArgKind kind;
    std::string_view key;
};

// One converted argument, by kind: Text -> string, Flag/OptionalFlag -> bool,
// OptionalText -> optional<string>, OptionalInteger -> optional<int64_t>, Record -> json.
using ArgValue = std::variant<std::string, bool, std::optional<std::string>, std::optional<std::int64_t>,
                              nlohmann::json>;

// "invalid args `{key}` for command `{name}`: {detail}"
std::string arg_error(std::string_view name, std::string_view key, std::string_view detail);

// How a JSON value is named in a type error: "null", "boolean `true`", "string \"x\"", ...
std::string describe_found(const nlohmann::json& value);

// Reads the page keys of a row in order; the first failing one gives its argument error.
// `args` is empty when the call carried raw bytes instead of JSON.
Result<std::vector<ArgValue>, std::string> read_args(std::string_view name, const std::vector<ArgSpec>& specs,
                                                     const std::optional<nlohmann::json>& args);

}  // namespace velmor::app
