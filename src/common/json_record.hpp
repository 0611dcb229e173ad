#pragma once
// JSON records declared once as field tables, read and written by one reader and one writer.
//
// Why our own value type: a record that names a field twice must be refused ("duplicate
// field `x`"), and a JSON map (nlohmann::json, ordered_json) keeps only one of the two
// members, so the repetition is gone before any reader sees it. `json::parse` therefore
// builds a `Value` through nlohmann's SAX interface (nlohmann does the grammar, the number
// classes and the UTF-8 checks) in which an object is the list of its members in document
// order, repeated names included. Callers that hold a page call's arguments parse the raw
// text with `json::parse` and hand the member values to `json::read<T>`; a `Value` made
// from an nlohmann::json (`from_nlohmann`) is fine too, but can no longer show repeats.
//
// Numbers keep the class the text gave them: Integer (fits int64), Unsigned (above the int64
// range, up to 2^64-1), Float (a fraction or an exponent, or beyond both integer ranges).
//
// A record type R opts in with two static members:
//
//   struct SessionUser {
//       std::int64_t id = 0;
//       std::string name;
//       std::string email;
//       static constexpr std::string_view record_name = "SessionUser";
//       static constexpr auto record_fields() {
//           return std::tuple{json::field("id", &SessionUser::id),
//                             json::field("name", &SessionUser::name),
//                             json::field("email", &SessionUser::email)};
//       }
//   };
//
// Field types: std::string, std::int64_t, bool, another record, std::vector<T>, and
// std::optional<T> of those. A std::optional field is an optional field (absent or null
// reads as none, written as null); every other field is required.
//
// Reading (`read<R>`): an object in any key order, unknown keys skipped unread, a known key
// given twice fails, then the first absent required field in declaration order fails; or an
// array of exactly all fields in declaration order (optional ones present, null for none).
// Failure texts:
//   "invalid type: {found}, expected {wanted}"      wrong JSON kind ({found} = describe())
//   "invalid value: integer `N`, expected i64"      integer above the int64 range
//   "missing field `x`"  "duplicate field `x`"
//   "invalid length N, expected struct R with M elements"   array too short (N present)
//   "invalid length N, expected fewer elements in array"    array too long (N = its length)
// {wanted}: "a string", "i64", "a boolean", "a sequence", "struct R".
//
// Writing (`write`/`to_json`): compact, keys in declaration order, every key always written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace velmor::json {

// ---------------------------------------------------------------------------------------
// Values

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // members in document order, repeats kept

class Value {
public:
    enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

    // Defined below Member: building the variant needs Member complete (clang insists).
    Value();  // null
    Value(std::nullptr_t);
    Value(bool b);
    Value(std::int64_t i);
    Value(int i);
    // Values that fit int64 are stored as Integer.
    static Value from_unsigned(std::uint64_t u);
    Value(double d);
    Value(std::string s);
    Value(const char* s);
    Value(json::Array a);
    Value(json::Object o);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }

    // Each returns null when the value is of another kind.
    const bool* as_bool() const { return std::get_if<bool>(&v_); }
    const std::int64_t* as_integer() const { return std::get_if<std::int64_t>(&v_); }
    const std::uint64_t* as_unsigned() const { return std::get_if<std::uint64_t>(&v_); }
    const double* as_float() const { return std::get_if<double>(&v_); }
    const std::string* as_string() const { return std::get_if<std::string>(&v_); }
    const json::Array* as_array() const { return std::get_if<json::Array>(&v_); }
    const json::Object* as_object() const { return std::get_if<json::Object>(&v_); }
    json::Array* as_array() { return std::get_if<json::Array>(&v_); }
    json::Object* as_object() { return std::get_if<json::Object>(&v_); }

    // Member lookup by exact, case-sensitive name. When a name repeats, the last member
    // wins, as in a JSON map. Null when this is not an object or the name is absent.
    const Value* find(std::string_view key) const;

    friend bool operator==(const Value&, const Value&);

private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                 json::Array, json::Object>
        v_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(std::int64_t i) : v_(i) {}
inline Value::Value(int i) : v_(static_cast<std::int64_t>(i)) {}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}

// Parses one JSON text (surrounding white space allowed, nothing after it). Objects keep
// repeated keys. Nesting deeper than kMaxDepth is refused, so no reader recurses unbounded.
inline constexpr std::size_t kMaxDepth = 256;
inline constexpr std::string_view kTooDeep = "nesting too deep";
Result<Value, std::string> parse(std::string_view text);

// Whether no array or object in `text` lies deeper than `max_depth` levels, told without
// building anything (brackets inside strings do not count). Meant for text about to go to
// a parser whose tree is walked recursively later (nlohmann's copy and dump recurse); for
// text that is not JSON the answer means nothing, and the parser refuses it anyway.
bool nesting_within(std::string_view text, std::size_t max_depth = kMaxDepth);

// The same value as nlohmann holds it (repeated keys are already gone there). A value
// nested deeper than kMaxDepth is refused with kTooDeep, as `parse` refuses its text.
Result<Value, std::string> from_nlohmann(const nlohmann::json& j);

// Writes a value compactly (members in their order, repeats included). Recursive: every
// Value comes from `parse`, `from_nlohmann` or the program's own records, all of them at
// most kMaxDepth deep.
void write_value(std::string& out, const Value& v);
std::string dump(const Value& v);

// {found} of the failure texts: "null", "boolean `true`", "integer `5`",
// "floating point `2.0`", "string \"abc\"", "sequence", "map".
std::string describe(const Value& v);
std::string invalid_type(const Value& found, std::string_view wanted);  // "invalid type: ..."

// Appends `s` as a JSON string literal: quotes, \" \\ \b \f \n \r \t, other control
// characters as \u00XX; everything else (UTF-8 included) as it is.
void append_string(std::string& out, std::string_view s);
void append_integer(std::string& out, std::int64_t i);

// ---------------------------------------------------------------------------------------
// Field tables

template <class R, class M>
struct Field {
    std::string_view name;
    M R::*member;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
    return {name, member};
}

template <class T>
concept JsonRecord = requires {
    { T::record_name } -> std::convertible_to<std::string_view>;
    T::record_fields();
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<decltype(T::record_fields())>;
}

// ---------------------------------------------------------------------------------------
// Reading

namespace detail {

std::string invalid_value_integer(std::uint64_t u, std::string_view wanted);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string invalid_length(std::size_t n, std::string_view wanted);

// Each returns an empty optional on success, else the failure text.
using Error = std::optional<std::string>;

inline Error read_into(const Value& v, std::string& out) {
    if (auto* s = v.as_string()) {
        out = *s;
        return {};
    }
    return invalid_type(v, "a string");
}

inline Error read_into(const Value& v, std::int64_t& out) {
    if (auto* i = v.as_integer()) {
        out = *i;
        return {};
    }
    if (auto* u = v.as_unsigned()) return invalid_value_integer(*u, "i64");
    return invalid_type(v, "i64");
}

inline Error read_into(const Value& v, bool& out) {
    if (auto* b = v.as_bool()) {
        out = *b;
        return {};
    }
    return invalid_type(v, "a boolean");
}

template <class T>
Error read_into(const Value& v, std::optional<T>& out);
template <class T, class A>
Error read_into(const Value& v, std::vector<T, A>& out);
template <JsonRecord R>
Error read_into(const Value& v, R& out);

template <class T>
Error read_into(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    T inner{};
    if (auto e = read_into(v, inner)) return e;
    out = std::move(inner);
    return {};
}

template <class T, class A>
Error read_into(const Value& v, std::vector<T, A>& out) {
    auto* a = v.as_array();
    if (!a) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(a->size());
    for (const Value& item : *a) {
        T inner{};
        if (auto e = read_into(item, inner)) return e;
        out.push_back(std::move(inner));
    }
    return {};
}

template <JsonRecord R, std::size_t... I>
Error read_field_at(const Value& v, R& out, std::size_t index, std::index_sequence<I...>) {
    constexpr auto fields = R::record_fields();
    Error e;
    ((index == I ? (e = read_into(v, out.*(std::get<I>(fields).member)), true) : false) || ...);
    return e;
}

template <JsonRecord R, std::size_t... I>
std::size_t field_index(std::string_view key, std::index_sequence<I...>) {
    constexpr auto fields = R::record_fields();
    std::size_t found = sizeof...(I);
    ((key == std::get<I>(fields).name ? (found = I, true) : false) || ...);
    return found;
}

template <JsonRecord R, std::size_t... I>
Error first_missing(const bool* seen, std::index_sequence<I...>) {
    constexpr auto fields = R::record_fields();
    Error e;
    ((!seen[I] &&
              !is_optional<std::remove_cvref_t<decltype(std::declval<R&>().*(std::get<I>(fields).member))>>::value
          ? (e = missing_field(std::get<I>(fields).name), true)
          : false) ||
     ...);
    return e;
}

template <JsonRecord R>
std::string struct_expectation() {
    return "struct " + std::string(R::record_name);
}

template <JsonRecord R>
Error read_into(const Value& v, R& out) {
    constexpr std::size_t n = field_count<R>();
    using Seq = std::make_index_sequence<n>;
    if (auto* obj = v.as_object()) {
        bool seen[n] = {};
        for (const Member& m : *obj) {
            std::size_t idx = field_index<R>(m.key, Seq{});
            if (idx == n) continue;
            if (seen[idx]) return duplicate_field(m.key);
            seen[idx] = true;
            if (auto e = read_field_at(m.value, out, idx, Seq{})) return e;
        }
        return first_missing<R>(seen, Seq{});
    }
    if (auto* arr = v.as_array()) {
        for (std::size_t i = 0; i < n; ++i) {
            if (i >= arr->size())
                return invalid_length(i, struct_expectation<R>() + " with " + std::to_string(n) + " elements");
            if (auto e = read_field_at((*arr)[i], out, i, Seq{})) return e;
        }
        if (arr->size() > n) return invalid_length(arr->size(), "fewer elements in array");
        return {};
    }
    return invalid_type(v, struct_expectation<R>());
}

}  // namespace detail

// Reads a T (a record, or one of the field types) from a JSON value by the rules above.
template <class T>
Result<T, std::string> read(const Value& v) {
    T out{};
    if (auto e = detail::read_into(v, out)) return fail(std::move(*e));
    return out;
}

// ---------------------------------------------------------------------------------------
// Writing

namespace detail {

inline void write_into(std::string& out, const std::string& s) { append_string(out, s); }
inline void write_into(std::string& out, std::int64_t i) { append_integer(out, i); }
inline void write_into(std::string& out, bool b) { out += b ? "true" : "false"; }

template <class T>
void write_into(std::string& out, const std::optional<T>& o);
template <class T, class A>
void write_into(std::string& out, const std::vector<T, A>& v);
template <JsonRecord R>
void write_into(std::string& out, const R& r);

template <class T>
void write_into(std::string& out, const std::optional<T>& o) {
    if (o)
        write_into(out, *o);
    else
        out += "null";
}

template <class T, class A>
void write_into(std::string& out, const std::vector<T, A>& v) {
    out += '[';
    bool first = true;
    for (const T& item : v) {
        if (!first) out += ',';
        first = false;
        write_into(out, item);
    }
    out += ']';
}

template <JsonRecord R, std::size_t... I>
void write_fields(std::string& out, const R& r, std::index_sequence<I...>) {
    constexpr auto fields = R::record_fields();
    auto one = [&](std::size_t i, std::string_view name, const auto& value) {
        if (i) out += ',';
        out += '"';
        out += name;  // field names are plain snake_case: nothing to escape
        out += "\":";
        write_into(out, value);
    };
    (one(I, std::get<I>(fields).name, r.*(std::get<I>(fields).member)), ...);
}

template <JsonRecord R>
void write_into(std::string& out, const R& r) {
    out += '{';
    write_fields(out, r, std::make_index_sequence<field_count<R>()>{});
    out += '}';
}

}  // namespace detail

// Appends the compact JSON of `value` (a record or a field type) to `out`.
template <class T>
void write(std::string& out, const T& value) {
    detail::write_into(out, value);
}

template <class T>
std::string to_json(const T& value) {
    std::string out;
    detail::write_into(out, value);
    return out;
}

}  // namespace velmor::json
