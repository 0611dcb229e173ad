#include "queue/rows.hpp"

#include <cstring>

namespace velmor::queue {

namespace rows {

namespace {
const char* class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}
}  // namespace

bool bad_column(sqlite3_stmt* st, int col, std::string_view name, std::string& err) {
    err = "Invalid column type ";
    err += class_name(sqlite3_column_type(st, col));
    err += " at index: " + std::to_string(col) + ", name: ";
    err += name;
    return false;
}

bool bad_utf8(int col, std::string_view name, std::string& err) {
    err = "Invalid UTF-8 text at index: " + std::to_string(col) + ", name: ";
    err += name;
    return false;
}

}  // namespace rows
}  // namespace velmor::queue
