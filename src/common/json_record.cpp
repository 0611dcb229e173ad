/*
 * Implements the out-of-line parts of the JSON value type: reading text into a Value, converting
 * from nlohmann::json, writing compact JSON, and building the failure texts. `parse` feeds
 * nlohmann's SAX events to a Builder that fills a Value in place and keeps repeated object keys.
 * `convert` walks an already built nlohmann::json instead. Both refuse nesting beyond kMaxDepth.
 * `write_value` and `append_string` produce output JSON, while `describe`, `append_float` and
 * `append_debug_string` produce the {found} part of error messages.
 */
#include "common/json_record.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

namespace velmor::json {

Value::Value(json::Array a) : v_(std::move(a)) {}
Value::Value(json::Object o) : v_(std::move(o)) {}

// The cut is at INT64_MAX (2^63-1): 5 becomes Integer 5, while 2^63 stays Unsigned. A record
// reader then reports Unsigned as "invalid value" instead of wrapping it.
Value Value::from_unsigned(std::uint64_t u) {
    Value v;
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        v.v_ = static_cast<std::int64_t>(u);
    else
        v.v_ = u;
    return v;
}

// Scans from the back so the last repeat wins: in {"a":1,"a":2}, find("a") yields 2. The search is
// linear in the member count.
const Value* Value::find(std::string_view key) const {
    auto* obj = as_object();
    if (!obj) return nullptr;
    for (auto it = obj->rbegin(); it != obj->rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

// Compares the variants, so kinds must match (Integer 1 differs from Float 1.0), and objects
// compare member by member in order, repeats included.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

namespace {

// Builds a Value from nlohmann's SAX events. Containers are filled in place: only the
// innermost open container grows, so the pointers on the stack stay valid.
class Builder {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    // Every scalar event goes through put(), which writes into the slot the current container
    // offers.
    bool null() { return put(Value()); }
    bool boolean(bool b) { return put(Value(b)); }
    bool number_integer(number_integer_t i) { return put(Value(static_cast<std::int64_t>(i))); }
    bool number_unsigned(number_unsigned_t u) { return put(Value::from_unsigned(u)); }
    bool number_float(number_float_t d, const string_t&) { return put(Value(static_cast<double>(d))); }
    bool string(string_t& s) { return put(Value(std::move(s))); }
    bool binary(binary_t&) { return put(Value()); }  // JSON text never produces binary
    bool start_object(std::size_t) { return open(Value(Object{})); }
    // Appends a member with a null value. The next event, whether scalar or container, fills that
    // member through slot().
    bool key(string_t& k) {
        stack_.back()->as_object()->push_back(Member{std::move(k), Value()});
        return true;
    }
    // Pops without checks; the grammar nlohmann enforces guarantees the bracket matches an open
    // container.
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Value(Array{})); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    // Keeps nlohmann's message and returns false to stop parsing; parse() then reports the text.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        return false;
    }

    Value root;
    std::string error_;

private:
    // At top level the target is root. Inside an array a fresh null element is appended and
    // returned. Inside an object it is the value of the member key() just added.
    Value* slot() {
        if (stack_.empty()) return &root;
        Value* top = stack_.back();
        if (auto* a = top->as_array()) {
            a->emplace_back();
            return &a->back();
        }
        return &top->as_object()->back().value;  // the member opened by key()
    }
    bool put(Value v) {
        *slot() = std::move(v);
        return true;
    }
    // The check runs before slot(), so a refused container adds nothing. stack_ holds one entry
    // per open container: 256 nested arrays fit, and the 257th fails with kTooDeep.
    bool open(Value container) {
        if (stack_.size() >= kMaxDepth) {
            error_ = kTooDeep;
            return false;
        }
        Value* s = slot();
        *s = std::move(container);
        // The pointer stays valid: its parent cannot grow again until this container is closed and
        // popped.
        stack_.push_back(s);
        return true;
    }
    std::vector<Value*> stack_;
};

// NaN and infinities are spelled out here because this text only appears in descriptions; d != d
// is true only for NaN.
void append_float(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += d != d ? "NaN" : (d < 0 ? "-inf" : "inf");
        return;
    }
    char buf[64];
    // Very large and very small magnitudes read better with an exponent.
    double mag = std::fabs(d);
    // Example: 1e16 prints as "1e+16", 0.00001 stays fixed as "0.00001", and 0.000001 becomes
    // "1e-06". Shortest round-trip digits are used either way.
    bool sci = mag >= 1e16 || (mag != 0 && mag < 1e-5);
    auto r = sci ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific)
                 : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    out += text;
    // Keep a float recognisable as one: 2.0, not 2.
    if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void append_debug_string(std::string& out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

}  // namespace

// strict=true makes anything after the single JSON text a failure. The builder's message (depth or
// nlohmann's) is preferred, and "invalid JSON" is the fallback when none was set.
Result<Value, std::string> parse(std::string_view text) {
    Builder b;
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json,
                                        /*strict=*/true);
    if (!ok) return fail(b.error_.empty() ? std::string("invalid JSON") : b.error_);
    return std::move(b.root);
}

// Counts brackets outside strings only. A stray closing bracket never drives depth below zero.
// Example: "[[1]]" with max_depth 1 fails at the second '['.
bool nesting_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > max_depth) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

namespace {

// depth counts containers already entered; scalars pass at any depth. Discarded and binary nodes
// become null.
Result<Value, std::string> convert(const nlohmann::json& j, std::size_t depth) {
    using T = nlohmann::json::value_t;
    switch (j.type()) {
        case T::null:
        case T::discarded:
        case T::binary: return Value();
        case T::boolean: return Value(j.get<bool>());
        case T::number_integer: return Value(j.get<std::int64_t>());
        case T::number_unsigned: return Value::from_unsigned(j.get<std::uint64_t>());
        case T::number_float: return Value(j.get<double>());
        case T::string: return Value(j.get<std::string>());
        case T::array: {
            // The root container is checked at depth 0, giving the same 256-level limit as
            // Builder::open.
            if (depth >= kMaxDepth) return fail(std::string(kTooDeep));
            Array a;
            a.reserve(j.size());
            for (const auto& item : j) {
                auto v = convert(item, depth + 1);
                if (!v) return v;
                a.push_back(std::move(*v));
            }
            return Value(std::move(a));
        }
        case T::object: {
            if (depth >= kMaxDepth) return fail(std::string(kTooDeep));
            Object o;
            o.reserve(j.size());
            for (auto it = j.begin(); it != j.end(); ++it) {
                auto v = convert(it.value(), depth + 1);
                if (!v) return v;
                o.push_back(Member{it.key(), std::move(*v)});
            }
            return Value(std::move(o));
        }
    }
    // Reached only if the switch misses a type; the value is null.
    return Value();
}

}  // namespace

Result<Value, std::string> from_nlohmann(const nlohmann::json& j) { return convert(j, 0); }

// 24 bytes hold the 20 characters of INT64_MIN.
void append_integer(std::string& out, std::int64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

// Copies unescaped stretches in bulk. For a"b, it appends "a", then \", then the tail "b". Bytes
// from 0x7f up are copied unchanged.
void append_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the pending stretch that needs no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void write_value(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: out += "null"; break;
        case Value::Kind::Boolean: out += *v.as_bool() ? "true" : "false"; break;
        case Value::Kind::Integer: append_integer(out, *v.as_integer()); break;
        case Value::Kind::Unsigned: out += std::to_string(*v.as_unsigned()); break;
        case Value::Kind::Float: {
            // JSON has no NaN or infinity; nlohmann never produces them from text.
            double d = *v.as_float();
            // A Value can be built from any double, so a non-finite one is still possible here and
            // is written as null to keep the output valid JSON.
            if (std::isfinite(d))
                append_float(out, d);
            else
                out += "null";
            break;
        }
        case Value::Kind::String: append_string(out, *v.as_string()); break;
        case Value::Kind::Array: {
            out += '[';
            bool first = true;
            for (const Value& item : *v.as_array()) {
                if (!first) out += ',';
                first = false;
                write_value(out, item);
            }
            out += ']';
            break;
        }
        case Value::Kind::Object: {
            out += '{';
            bool first = true;
            for (const Member& m : *v.as_object()) {
                if (!first) out += ',';
                first = false;
                append_string(out, m.key);
                out += ':';
                write_value(out, m.value);
            }
            out += '}';
            break;
        }
    }
}

std::string dump(const Value& v) {
    std::string out;
    write_value(out, v);
    return out;
}

// Unsigned values are described as "integer" as well, so messages do not show the internal kind.
// Arrays and objects are named without their content.
std::string describe(const Value& v) {
    std::string out;
    switch (v.kind()) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Boolean: return *v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::Integer:
            out = "integer `";
            append_integer(out, *v.as_integer());
            return out + "`";
        case Value::Kind::Unsigned: return "integer `" + std::to_string(*v.as_unsigned()) + "`";
        case Value::Kind::Float:
            out = "floating point `";
            append_float(out, *v.as_float());
            return out + "`";
        case Value::Kind::String:
            out = "string ";
            append_debug_string(out, *v.as_string());
            return out;
        case Value::Kind::Array: return "sequence";
        case Value::Kind::Object: return "map";
    }
    return out;
}

// Example: a Value 5 wanted as "a string" gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const Value& found, std::string_view wanted) {
    std::string out = "invalid type: ";
    out += describe(found);
    out += ", expected ";
    out += wanted;
    return out;
}

namespace detail {

// Used when an Unsigned value, above the int64 range, is read as i64.
std::string invalid_value_integer(std::uint64_t u, std::string_view wanted) {
    return "invalid value: integer `" + std::to_string(u) + "`, expected " + std::string(wanted);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

// Example: a two-element array for a three-field record R gives "invalid length 2, expected struct
// R with 3 elements".
std::string invalid_length(std::size_t n, std::string_view wanted) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(wanted);
}

}  // namespace detail

}  // namespace velmor::json
