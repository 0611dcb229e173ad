// Reading the page's queue inputs and writing the queue's records.
#include "queue/records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace json = velmor::json;
using namespace velmor::queue;

namespace {

// Field order matters, because segment_array copies these values by position. ordered_json keeps
// insertion order, so the array form lines up with the declared field order.
nlohmann::ordered_json segment_object() {
    return {{"local_uuid", "3f2b8a1e-0c4d-4e5f-9a6b-7c8d9e0f1a2b"},
            {"session_id", "ws_1"},
            {"contract_id", 42},
            {"started_at", "2026-01-05T09:00:00.000Z"},
            {"ended_at", "2026-01-05T09:10:00.000Z"},
            {"duration_seconds", 600},
            {"keyboard_count", 120},
            {"mouse_count", 300},
            {"active_percent", 80},
            {"idle_seconds", 30},
            {"is_manual", false},
            {"is_low_activity", true}};
}

// The twelve required values followed by five nulls give 17 elements. Those are the five optional
// fields (memo, status, attempts, last_attempt_at, sha256), all left empty.
nlohmann::ordered_json segment_array() {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    const auto o = segment_object();
    for (const auto& v : o) a.push_back(v);
    for (int i = 0; i < 5; ++i) a.push_back(nullptr);
    return a;
}

// Nine required screenshot fields. With three more optional positions the array form has 12
// elements, as the length case near the end expects.
nlohmann::ordered_json screenshot_object() {
    return {{"local_uuid", "u-shot"},         {"contract_id", 42},          {"segment_local_uuid", "u-seg"},
            {"captured_at", "2026-01-05T09:00:01.000Z"}, {"monitor_index", 0}, {"width", 1920},
            {"height", 1080},                 {"sha256", std::string(64, 'a')}, {"file_path", "/d/captures/a.bin"}};
}

// Returns an empty string when the input is accepted, so a Case with an empty error means
// "accepted". A JSON syntax failure is marked "parse: " so it cannot match any reader message.
template <class R>
std::string read_error(const std::string& text) {
    auto v = json::parse(text);
    if (!v) return "parse: " + v.error();
    auto r = json::read<R>(*v);
    return r ? std::string() : r.error();
}

using Edit = std::function<void(nlohmann::ordered_json&)>;
// Each call edits a fresh copy of the base object, so the cases do not affect each other.
std::string seg(const Edit& edit) {
    auto o = segment_object();
    edit(o);
    return o.dump();
}
std::string seg_arr(const Edit& edit) {
    auto a = segment_array();
    edit(a);
    return a.dump();
}

}  // namespace

// Table of inputs and the exact error text the reader gives for each kind.
TEST(QueueRecords, ReadingInputs) {
    // `screenshot` picks which reader gets the input, and `error` is the whole message expected.
    struct Case {
        const char* name;
        std::string in;
        bool screenshot;
        std::string error;  // empty: accepted
    };
    // Several cases show the order of checks. A wrong type stops reading before missing fields are
    // looked for, which is why the one-member raw inputs report a type error and not a missing
    // field. Missing fields are reported in declaration order, session_id before is_low_activity.
    // Integers above INT64_MAX are a value failure. Integers below INT64_MIN are parsed as
    // floating point and so give a type failure, as 1e2 does, which reads as 100.0.
    const Case cases[] = {
        {"only the twelve required fields", seg([](auto&) {}), false, ""},
        {"extra members and a case-variant name are ignored",
         seg([](auto& o) { o["activity"] = {{"x", 1}}; o["Memo"] = 5; }), false, ""},
        {"memo null", seg([](auto& o) { o["memo"] = nullptr; }), false, ""},
        {"all optionals given", seg([](auto& o) {
             // All five optional members are given. Their values are only type-checked here, so an
             // odd status such as "dead" is accepted.
             o["memo"] = "m"; o["status"] = "dead"; o["attempts"] = 3; o["last_attempt_at"] = 1; o["sha256"] = "h";
         }), false, ""},
        {"no session_id", seg([](auto& o) { o.erase("session_id"); }), false, "missing field `session_id`"},
        {"first missing field in declaration order",
         seg([](auto& o) { o.erase("is_low_activity"); o.erase("session_id"); }), false,
         "missing field `session_id`"},
        {"type failure comes before a missing field",
         seg([](auto& o) { o.erase("local_uuid"); o["idle_seconds"] = "5"; }), false,
         "invalid type: string \"5\", expected i64"},
        {"session_id as a number", seg([](auto& o) { o["session_id"] = 7; }), false,
         "invalid type: integer `7`, expected a string"},
        {"contract_id as digit text", seg([](auto& o) { o["contract_id"] = "12"; }), false,
         "invalid type: string \"12\", expected i64"},
        {"contract_id 12.0 is floating point", R"({"contract_id":12.0})", false,
         "invalid type: floating point `12.0`, expected i64"},
        {"contract_id with exponent", R"({"contract_id":1e2})", false,
         "invalid type: floating point `100.0`, expected i64"},
        {"contract_id -1", seg([](auto& o) { o["contract_id"] = -1; }), false, ""},
        {"int64 bounds accepted",
         seg([](auto& o) { o["contract_id"] = INT64_MIN; o["mouse_count"] = INT64_MAX; }), false, ""},
        {"above int64 is a value failure", R"({"contract_id":9223372036854775808})", false,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"uint64 max is a value failure", R"({"contract_id":18446744073709551615})", false,
         "invalid value: integer `18446744073709551615`, expected i64"},
        {"below int64 reads as float", R"({"contract_id":-9223372036854775809})", false,
         "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
        {"is_manual 1", seg([](auto& o) { o["is_manual"] = 1; }), false,
         "invalid type: integer `1`, expected a boolean"},
        {"memo of the wrong type", seg([](auto& o) { o["memo"] = false; }), false,
         "invalid type: boolean `false`, expected a string"},
        {"repeated field", R"({"memo":"a","memo":null})", false, "duplicate field `memo`"},
        {"array of 17, last five null", seg_arr([](auto&) {}), false, ""},
        {"array of 16", seg_arr([](auto& a) { a.erase(a.end() - 1); }), false,
         "invalid length 16, expected struct EnqueueSegmentInput with 17 elements"},
        {"array of 18", seg_arr([](auto& a) { a.push_back(nullptr); }), false,
         "invalid length 18, expected fewer elements in array"},
        {"array element of the wrong type", seg_arr([](auto& a) { a[2] = "x"; }), false,
         "invalid type: string \"x\", expected i64"},
        {"empty array", "[]", false, "invalid length 0, expected struct EnqueueSegmentInput with 17 elements"},
        {"payload a string", R"("seg")", false, "invalid type: string \"seg\", expected struct EnqueueSegmentInput"},
        {"payload a number", "5", false, "invalid type: integer `5`, expected struct EnqueueSegmentInput"},
        {"payload null", "null", false, "invalid type: null, expected struct EnqueueSegmentInput"},
        {"screenshot required fields", screenshot_object().dump(), true, ""},
        {"screenshot without file_path",
         [] { auto o = screenshot_object(); o.erase("file_path"); return o.dump(); }(), true,
         "missing field `file_path`"},
        {"screenshot as a boolean", "true", true,
         "invalid type: boolean `true`, expected struct EnqueueScreenshotInput"},
        {"screenshot array of 11",
         [] {
             // Nine screenshot values plus two nulls make 11 elements, one short of the 12 the
             // array form needs.
             auto a = nlohmann::ordered_json::array();
             const auto o = screenshot_object();
             for (const auto& v : o) a.push_back(v);
             a.push_back(nullptr);
             a.push_back(nullptr);
             return a.dump();
         }(),
         true, "invalid length 11, expected struct EnqueueScreenshotInput with 12 elements"},
    };
    // The case name and the input are printed with any mismatch, so one failing row in the table
    // can be found.
    for (const Case& c : cases) {
        // Both reader calls give a std::string, so the conditional does not need any conversion.
        std::string err = c.screenshot ? read_error<EnqueueScreenshotInput>(c.in) : read_error<EnqueueSegmentInput>(c.in);
        EXPECT_EQ(err, c.error) << c.name << "\n  input: " << c.in;
    }
}

// Three forms: an object with memo explicitly null, the 17-element array, and an object with no
// memo at all. They must read as equal values, so an explicit null and a missing member mean the
// same thing.
TEST(QueueRecords, ObjectAndArrayFormsGiveTheSameInput) {
    auto from_obj = json::read<EnqueueSegmentInput>(*json::parse(seg([](auto& o) { o["memo"] = nullptr; })));
    auto from_arr = json::read<EnqueueSegmentInput>(*json::parse(segment_array().dump()));
    auto bare = json::read<EnqueueSegmentInput>(*json::parse(segment_object().dump()));
    ASSERT_TRUE(from_obj && from_arr && bare);
    EXPECT_EQ(*from_obj, *from_arr);
    EXPECT_EQ(*from_obj, *bare);
    // contract_id and is_low_activity show that the values were actually read, not left at default
    // values that would compare equal anyway.
    EXPECT_EQ(from_obj->contract_id, 42);
    EXPECT_TRUE(from_obj->is_low_activity);
    EXPECT_FALSE(from_obj->memo || from_obj->status || from_obj->attempts || from_obj->last_attempt_at ||
                 from_obj->sha256);
}

// Even an empty snapshot writes both arrays, segments first.
TEST(QueueRecords, WritingRecordsAndSnapshot) {
    EXPECT_EQ(json::to_json(QueueSnapshot{}), R"({"segments":[],"screenshots":[]})");

    // Positional initialisation in SegmentRecord field order. The expected JSON below follows this
    // same order, and each nullopt is written as null. contract_id is -3 to check a negative
    // value.
    SegmentRecord s{"u1", "ws", -3, "a", "b", 600, 1, 2, 80, 4, false, true, std::nullopt, 0, std::nullopt,
                    "pending", std::nullopt};
    // file_path contains a quote, which must come out escaped as \". last_attempt_at is INT64_MIN,
    // which must be written as an exact integer.
    ScreenshotRecord p{"u2", 9, "u1", "c", 1, 1920, 1080, "ff", "/p\"q", 2, INT64_MIN, "dead"};
    QueueSnapshot snap{{s}, {p}};
    EXPECT_EQ(json::to_json(snap),
              R"({"segments":[{"local_uuid":"u1","session_id":"ws","contract_id":-3,"started_at":"a",)"
              R"("ended_at":"b","duration_seconds":600,"keyboard_count":1,"mouse_count":2,"active_percent":80,)"
              R"("idle_seconds":4,"is_manual":false,"is_low_activity":true,"memo":null,"attempts":0,)"
              R"("last_attempt_at":null,"status":"pending","sha256":null}],)"
              R"("screenshots":[{"local_uuid":"u2","contract_id":9,"segment_local_uuid":"u1","captured_at":"c",)"
              R"("monitor_index":1,"width":1920,"height":1080,"sha256":"ff","file_path":"/p\"q","attempts":2,)"
              R"("last_attempt_at":-9223372036854775808,"status":"dead"}]})");
    // What the writer gives, the shared reader takes back.
    auto back = json::read<QueueSnapshot>(*json::parse(json::to_json(snap)));
    // Reading back what the writer produced must give an equal snapshot, so the two sides agree on
    // every field and null.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, snap);
}
