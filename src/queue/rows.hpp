#pragma once
// Rows of the two SELECTs read by the records' field tables: column i is field i.
// Each column must hold the storage class its field allows (text: TEXT in valid UTF-8;
// int64 and bool: INTEGER; optional: NULL too); anything else makes the row unreadable.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/json_record.hpp"
#include "common/utf8_text.hpp"

namespace velmor::queue {

namespace rows {

// Each returns false and sets `err` when the column does not fit.
bool bad_column(sqlite3_stmt* st, int col, std::string_view name, std::string& err);
bool bad_utf8(int col, std::string_view name, std::string& err);

inline bool text_column(sqlite3_stmt* st, int col, std::string_view name, std::string_view& out, std::string& err) {
    if (sqlite3_column_type(st, col) != SQLITE_TEXT) return bad_column(st, col, name, err);
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    std::string_view s(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
    if (!is_valid_utf8(s)) return bad_utf8(col, name, err);
    out = s;
    return true;
}

inline bool integer_column(sqlite3_stmt* st, int col, std::string_view name, std::int64_t& out, std::string& err) {
    if (sqlite3_column_type(st, col) != SQLITE_INTEGER) return bad_column(st, col, name, err);
    out = sqlite3_column_int64(st, col);
    return true;
}

// Reading into record fields.
inline bool get(sqlite3_stmt* st, int col, std::string_view name, std::string& out, std::string& err) {
    std::string_view s;
    if (!text_column(st, col, name, s, err)) return false;
    out.assign(s);
    return true;
}
inline bool get(sqlite3_stmt* st, int col, std::string_view name, std::int64_t& out, std::string& err) {
    return integer_column(st, col, name, out, err);
}
inline bool get(sqlite3_stmt* st, int col, std::string_view name, bool& out, std::string& err) {
    std::int64_t i = 0;
    if (!integer_column(st, col, name, i, err)) return false;
    out = i != 0;
    return true;
}
template <class T>
bool get(sqlite3_stmt* st, int col, std::string_view name, std::optional<T>& out, std::string& err) {
    if (sqlite3_column_type(st, col) == SQLITE_NULL) {
        out.reset();
        return true;
    }
    T inner{};
    if (!get(st, col, name, inner, err)) return false;
    out = std::move(inner);
    return true;
}

// Writing a column straight into the record's JSON, by the field's type.
template <class T>
struct Tag {};
inline bool put(sqlite3_stmt* st, int col, std::string_view name, Tag<std::string>, std::string& out, std::string& err) {
    std::string_view s;
    if (!text_column(st, col, name, s, err)) return false;
    json::append_string(out, s);
    return true;
}
inline bool put(sqlite3_stmt* st, int col, std::string_view name, Tag<std::int64_t>, std::string& out, std::string& err) {
    std::int64_t i = 0;
    if (!integer_column(st, col, name, i, err)) return false;
    json::append_integer(out, i);
    return true;
}
inline bool put(sqlite3_stmt* st, int col, std::string_view name, Tag<bool>, std::string& out, std::string& err) {
    std::int64_t i = 0;
    if (!integer_column(st, col, name, i, err)) return false;
    out += i != 0 ? "true" : "false";
    return true;
}
template <class T>
bool put(sqlite3_stmt* st, int col, std::string_view name, Tag<std::optional<T>>, std::string& out, std::string& err) {
    if (sqlite3_column_type(st, col) == SQLITE_NULL) {
        out += "null";
        return true;
    }
    return put(st, col, name, Tag<T>{}, out, err);
}

template <json::JsonRecord R, std::size_t... I>
bool read_row(sqlite3_stmt* st, R& r, std::string& err, std::index_sequence<I...>) {
    constexpr auto fields = R::record_fields();
    return (get(st, static_cast<int>(I), std::get<I>(fields).name, r.*(std::get<I>(fields).member), err) && ...);
}

template <json::JsonRecord R, std::size_t... I>
bool write_row(sqlite3_stmt* st, std::string& out, std::string& err, std::index_sequence<I...>) {
    constexpr auto fields = R::record_fields();
    auto one = [&](std::size_t i, std::string_view name, auto tag) {
        out += i ? ",\"" : "{\"";
        out += name;
        out += "\":";
        return put(st, static_cast<int>(i), name, tag, out, err);
    };
    bool ok = (one(I, std::get<I>(fields).name,
                   Tag<std::remove_cvref_t<decltype(std::declval<R&>().*(std::get<I>(fields).member))>>{}) &&
               ...);
    out += '}';
    return ok;
}

}  // namespace rows

// The current row of `st` as an R; false with `err` set when a column does not fit.
template <json::JsonRecord R>
bool read_row(sqlite3_stmt* st, R& out, std::string& err) {
    return rows::read_row(st, out, err, std::make_index_sequence<json::field_count<R>()>{});
}

// Appends the current row of `st` as R's JSON object, exactly as json::write would write
// the record read from it; false with `err` set when a column does not fit.
template <json::JsonRecord R>
bool write_row_json(sqlite3_stmt* st, std::string& out, std::string& err) {
    return rows::write_row<R>(st, out, err, std::make_index_sequence<json::field_count<R>()>{});
}

}  // namespace velmor::queue
