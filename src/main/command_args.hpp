#pragma once
// Reading a command's page keys by their kinds, with the argument error texts the page sees.
#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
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

// Reads one record from a page key's JSON value: the record (in a std::any), or the record
// reader's failure text.
using RecordReader = Result<std::any, std::string> (*)(const nlohmann::json& value);

template <class R>
Result<std::any, std::string> read_record(const nlohmann::json& value) {
    auto v = velmor::json::from_nlohmann(value);
    if (!v) return fail(std::move(v).error());
    auto r = velmor::json::read<R>(*v);
    if (!r) return fail(std::move(r).error());
    return std::any(std::move(*r));
}

struct ArgSpec {
    ArgKind kind;
    std::string_view key;
    RecordReader record = nullptr;  // Record only: read_record<TheRecord>
};

// One converted argument, by kind: Text -> string, Flag/OptionalFlag -> bool,
// OptionalText -> optional<string>, OptionalInteger -> optional<int64_t>, Record -> the
// record in a std::any.
using ArgValue = std::variant<std::string, bool, std::optional<std::string>, std::optional<std::int64_t>, std::any>;

// "invalid args `{key}` for command `{name}`: {detail}"
std::string arg_error(std::string_view name, std::string_view key, std::string_view detail);

// How a JSON value is named in a type error: "null", "boolean `true`", "string \"x\"", ...
std::string describe_found(const nlohmann::json& value);

// Reads the page keys of a row in order; the first failing one gives its argument error.
// `args` is empty when the call carried raw bytes instead of JSON.
Result<std::vector<ArgValue>, std::string> read_args(std::string_view name, const std::vector<ArgSpec>& specs,
                                                     const std::optional<nlohmann::json>& args);

}  // namespace velmor::app
