#include "main/command_args.hpp"

#include "common/json_record.hpp"

#include <limits>

namespace velmor::app {

using nlohmann::json;

std::string arg_error(std::string_view name, std::string_view key, std::string_view detail) {
    std::string s = "invalid args `";
    s.append(key).append("` for command `").append(name).append("`: ").append(detail);
    return s;
}

namespace {

const char* wanted(ArgKind kind) {
    switch (kind) {
        case ArgKind::Text:
        case ArgKind::OptionalText: return "a string";
        case ArgKind::Flag:
        case ArgKind::OptionalFlag: return "a boolean";
        case ArgKind::OptionalInteger: return "i64";
        case ArgKind::Record: return "a record";
    }
    return "a value";
}

std::string type_error(const json& found, ArgKind kind) {
    return "invalid type: " + describe_found(found) + ", expected " + wanted(kind);
}

}  // namespace

std::string describe_found(const json& v) {
    // Containers are named by their kind alone: nothing inside them is looked at.
    if (v.is_array()) return "sequence";
    if (v.is_object()) return "map";
    auto scalar = velmor::json::from_nlohmann(v);
    return scalar ? velmor::json::describe(*scalar) : std::string("a value");
}

Result<std::vector<ArgValue>, std::string> read_args(std::string_view name, const std::vector<ArgSpec>& specs,
                                                     const std::optional<json>& args) {
    std::vector<ArgValue> out;
    out.reserve(specs.size());
    for (const auto& spec : specs) {
        if (!args) {
            std::string detail = "command ";
            detail.append(name).append(" expected a value for key ").append(spec.key)
                .append(" but the IPC call used a bytes payload");
            return fail(arg_error(name, spec.key, detail));
        }
        const json* value = nullptr;
        if (args->is_object()) {
            auto it = args->find(std::string(spec.key));
            if (it != args->end()) value = &*it;
        }
        const bool absent_or_null = value == nullptr || value->is_null();
        auto missing = [&] {
            std::string detail = "command ";
            detail.append(name).append(" missing required key ").append(spec.key);
            return fail(arg_error(name, spec.key, detail));
        };
        switch (spec.kind) {
            case ArgKind::Text:
                if (value == nullptr) return missing();
                if (!value->is_string()) return fail(arg_error(name, spec.key, type_error(*value, spec.kind)));
                out.emplace_back(value->get<std::string>());
                break;
            case ArgKind::Flag:
                if (value == nullptr) return missing();
                if (!value->is_boolean()) return fail(arg_error(name, spec.key, type_error(*value, spec.kind)));
                out.emplace_back(value->get<bool>());
                break;
            case ArgKind::OptionalFlag:
                if (absent_or_null) { out.emplace_back(false); break; }
                if (!value->is_boolean()) return fail(arg_error(name, spec.key, type_error(*value, spec.kind)));
                out.emplace_back(value->get<bool>());
                break;
            case ArgKind::OptionalText:
                if (absent_or_null) { out.emplace_back(std::optional<std::string>()); break; }
                if (!value->is_string()) return fail(arg_error(name, spec.key, type_error(*value, spec.kind)));
                out.emplace_back(std::optional<std::string>(value->get<std::string>()));
                break;
            case ArgKind::OptionalInteger:
                if (absent_or_null) { out.emplace_back(std::optional<std::int64_t>()); break; }
                if (value->is_number_integer() && !value->is_number_unsigned()) {
                    out.emplace_back(std::optional<std::int64_t>(value->get<std::int64_t>()));
                    break;
                }
                if (value->is_number_unsigned()) {
                    auto u = value->get<std::uint64_t>();
                    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                        out.emplace_back(std::optional<std::int64_t>(static_cast<std::int64_t>(u)));
                        break;
                    }
                    return fail(arg_error(name, spec.key,
                                          "invalid value: " + describe_found(*value) + ", expected i64"));
                }
                return fail(arg_error(name, spec.key, type_error(*value, spec.kind)));
            case ArgKind::Record: {
                if (value == nullptr) return missing();
                auto record = spec.record(*value);
                if (!record) return fail(arg_error(name, spec.key, record.error()));
                out.emplace_back(std::move(*record));
                break;
            }
        }
    }
    return out;
}

}  // namespace velmor::app
