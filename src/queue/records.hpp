#pragma once
// The queue's five records. Field order is the JSON key order and, for the inputs, the
// order of their array form; the inputs differ from the stored records after
// `is_low_activity` / `file_path`.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json_record.hpp"

namespace velmor::queue {

struct SegmentRecord {
    std::string local_uuid;
    std::string session_id;
    std::int64_t contract_id = 0;
    std::string started_at;
    std::string ended_at;
    std::int64_t duration_seconds = 0;
    std::int64_t keyboard_count = 0;
    std::int64_t mouse_count = 0;
    std::int64_t active_percent = 0;
    std::int64_t idle_seconds = 0;
    bool is_manual = false;
    bool is_low_activity = false;
    std::optional<std::string> memo;
    std::int64_t attempts = 0;
    std::optional<std::int64_t> last_attempt_at;
    std::string status;
    std::optional<std::string> sha256;

    static constexpr std::string_view record_name = "SegmentRecord";
    static constexpr auto record_fields() {
        using R = SegmentRecord;
        using json::field;
        return std::tuple{
            field("local_uuid", &R::local_uuid),
            field("session_id", &R::session_id),
            field("contract_id", &R::contract_id),
            field("started_at", &R::started_at),
            field("ended_at", &R::ended_at),
            field("duration_seconds", &R::duration_seconds),
            field("keyboard_count", &R::keyboard_count),
            field("mouse_count", &R::mouse_count),
            field("active_percent", &R::active_percent),
            field("idle_seconds", &R::idle_seconds),
            field("is_manual", &R::is_manual),
            field("is_low_activity", &R::is_low_activity),
            field("memo", &R::memo),
            field("attempts", &R::attempts),
            field("last_attempt_at", &R::last_attempt_at),
            field("status", &R::status),
            field("sha256", &R::sha256),
        };
    }
    friend bool operator==(const SegmentRecord&, const SegmentRecord&) = default;
};

struct ScreenshotRecord {
    std::string local_uuid;
    std::int64_t contract_id = 0;
    std::string segment_local_uuid;
    std::string captured_at;
    std::int64_t monitor_index = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string sha256;
    std::string file_path;
    std::int64_t attempts = 0;
    std::optional<std::int64_t> last_attempt_at;
    std::string status;

    static constexpr std::string_view record_name = "ScreenshotRecord";
    static constexpr auto record_fields() {
        using R = ScreenshotRecord;
        using json::field;
        return std::tuple{
            field("local_uuid", &R::local_uuid),
            field("contract_id", &R::contract_id),
            field("segment_local_uuid", &R::segment_local_uuid),
            field("captured_at", &R::captured_at),
            field("monitor_index", &R::monitor_index),
            field("width", &R::width),
            field("height", &R::height),
            field("sha256", &R::sha256),
            field("file_path", &R::file_path),
            field("attempts", &R::attempts),
            field("last_attempt_at", &R::last_attempt_at),
            field("status", &R::status),
        };
    }
    friend bool operator==(const ScreenshotRecord&, const ScreenshotRecord&) = default;
};

struct QueueSnapshot {
    std::vector<SegmentRecord> segments;
    std::vector<ScreenshotRecord> screenshots;

    static constexpr std::string_view record_name = "QueueSnapshot";
    static constexpr auto record_fields() {
        return std::tuple{json::field("segments", &QueueSnapshot::segments),
                          json::field("screenshots", &QueueSnapshot::screenshots)};
    }
    friend bool operator==(const QueueSnapshot&, const QueueSnapshot&) = default;
};

struct EnqueueSegmentInput {
    std::string local_uuid;
    std::string session_id;
    std::int64_t contract_id = 0;
    std::string started_at;
    std::string ended_at;
    std::int64_t duration_seconds = 0;
    std::int64_t keyboard_count = 0;
    std::int64_t mouse_count = 0;
    std::int64_t active_percent = 0;
    std::int64_t idle_seconds = 0;
    bool is_manual = false;
    bool is_low_activity = false;
    std::optional<std::string> memo;
    std::optional<std::string> status;
    std::optional<std::int64_t> attempts;
    std::optional<std::int64_t> last_attempt_at;
    std::optional<std::string> sha256;

    static constexpr std::string_view record_name = "EnqueueSegmentInput";
    static constexpr auto record_fields() {
        using R = EnqueueSegmentInput;
        using json::field;
        return std::tuple{
            field("local_uuid", &R::local_uuid),
            field("session_id", &R::session_id),
            field("contract_id", &R::contract_id),
            field("started_at", &R::started_at),
            field("ended_at", &R::ended_at),
            field("duration_seconds", &R::duration_seconds),
            field("keyboard_count", &R::keyboard_count),
            field("mouse_count", &R::mouse_count),
            field("active_percent", &R::active_percent),
            field("idle_seconds", &R::idle_seconds),
            field("is_manual", &R::is_manual),
            field("is_low_activity", &R::is_low_activity),
            field("memo", &R::memo),
            field("status", &R::status),
            field("attempts", &R::attempts),
            field("last_attempt_at", &R::last_attempt_at),
            field("sha256", &R::sha256),
        };
    }
    friend bool operator==(const EnqueueSegmentInput&, const EnqueueSegmentInput&) = default;
};

struct EnqueueScreenshotInput {
    std::string local_uuid;
    std::int64_t contract_id = 0;
    std::string segment_local_uuid;
    std::string captured_at;
    std::int64_t monitor_index = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string sha256;
    std::string file_path;
    std::optional<std::string> status;
    std::optional<std::int64_t> attempts;
    std::optional<std::int64_t> last_attempt_at;

    static constexpr std::string_view record_name = "EnqueueScreenshotInput";
    static constexpr auto record_fields() {
        using R = EnqueueScreenshotInput;
        using json::field;
        return std::tuple{
            field("local_uuid", &R::local_uuid),
            field("contract_id", &R::contract_id),
            field("segment_local_uuid", &R::segment_local_uuid),
            field("captured_at", &R::captured_at),
            field("monitor_index", &R::monitor_index),
            field("width", &R::width),
            field("height", &R::height),
            field("sha256", &R::sha256),
            field("file_path", &R::file_path),
            field("status", &R::status),
            field("attempts", &R::attempts),
            field("last_attempt_at", &R::last_attempt_at),
        };
    }
    friend bool operator==(const EnqueueScreenshotInput&, const EnqueueScreenshotInput&) = default;
};

}  // namespace velmor::queue
