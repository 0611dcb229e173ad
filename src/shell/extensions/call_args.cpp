/*
 * Reads named parts of a call's arguments; each reader returns the value or a failure text built
 * by call_arg_error, so every argument error a page sees has one shape.
 */
#include "shell/extensions/call_args.hpp"

namespace velmor::shell {

using nlohmann::json;

std::string call_arg_error(const CommandCall& call, const std::string& key, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + call.name + "`: " + detail;
}

namespace {

// The detail repeats command and key: a call named notify without "title" gives "invalid args
// `title` for command `notify`: command notify missing required key title".
std::string missing(const CommandCall& call, const std::string& key) {
    return call_arg_error(call, key, "command " + call.name + " missing required key " + key);
}

// type_name() gives the JSON type word, so a 5 where text was wanted reads "invalid type: number,
// expected a string".
std::string wrong_type(const CommandCall& call, const std::string& key, const json& found, const char* wanted) {
    return call_arg_error(call, key, std::string("invalid type: ") + found.type_name() + ", expected " + wanted);
}

}  // namespace

Result<json, std::string> object_arg(const CommandCall& call, const std::string& key) {
    // A call with no arguments, such as one sent as raw bytes, or with arguments that are not an
    // object reports the key as missing, not as a type error.
    if (!call.args || !call.args->is_object()) return fail(missing(call, key));
    auto it = call.args->find(key);
    if (it == call.args->end()) return fail(missing(call, key));
    if (!it->is_object()) return fail(wrong_type(call, key, *it, "an object"));
    return *it;
}

Result<std::string, std::string> text_field(const CommandCall& call, const json& object, const std::string& key) {
    auto it = object.find(key);
    // A null value counts as missing, so {"title": null} fails the same as no title at all.
    if (it == object.end() || it->is_null()) return fail(missing(call, key));
    if (!it->is_string()) return fail(wrong_type(call, key, *it, "a string"));
    return it->get<std::string>();
}

Result<std::optional<std::string>, std::string> optional_text_field(const CommandCall& call, const json& object,
                                                                    const std::string& key) {
    auto it = object.find(key);
    // Absent and null both give an empty optional; only a present non-string value fails.
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(wrong_type(call, key, *it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace velmor::shell
