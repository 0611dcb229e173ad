#pragma once
// Reading the arguments object of a page's call to an extension's operation, with the
// argument error text the page sees for the program's own commands too.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/command.hpp"

namespace velmor::shell {

// "invalid args `{key}` for command `{name}`: {detail}"
std::string call_arg_error(const CommandCall& call, const std::string& key, const std::string& detail);

// The object under `key` of the call's arguments (required).
Result<nlohmann::json, std::string> object_arg(const CommandCall& call, const std::string& key);

// A string under `key` of `object`: required, or absent/null giving nullopt.
Result<std::string, std::string> text_field(const CommandCall& call, const nlohmann::json& object,
                                            const std::string& key);
Result<std::optional<std::string>, std::string> optional_text_field(const CommandCall& call,
                                                                    const nlohmann::json& object,
                                                                    const std::string& key);

}  // namespace velmor::shell
