#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "main/dispatch.hpp"
#include "main/setup.hpp"

namespace {

using nlohmann::json;
using namespace velmor::app;
namespace fs = std::filesystem;

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("velmor-dispatch-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        app_ = velmor::shell::ShellHandle::detached(dir_ / "data" / "com.velmor.tracker.pro");
        auto status = setup_state(app_);
        ASSERT_TRUE(status.ok()) << status.error();
    }
    void TearDown() override { fs::remove_all(dir_); }

    Answer call(const char* name, json args) { return run_command(*find_command(name), app_, args); }

    fs::path dir_;
    velmor::shell::ShellHandle app_ = velmor::shell::ShellHandle::detached();
};

json segment(const char* uuid) {
    return {{"local_uuid", uuid},     {"session_id", "s1"},          {"contract_id", 7},
            {"started_at", "2026-01-01T10:00:00.000Z"}, {"ended_at", "2026-01-01T10:10:00.000Z"},
            {"duration_seconds", 600}, {"keyboard_count", 10},      {"mouse_count", 20},
            {"active_percent", 50},   {"idle_seconds", 3},           {"is_manual", false},
            {"is_low_activity", false}};
}

TEST_F(DispatchTest, FirstStartCreatesTheDataDirectoryAndQueue) {
    EXPECT_TRUE(fs::exists(dir_ / "data" / "com.velmor.tracker.pro" / "queue.db"));
}

TEST_F(DispatchTest, QueueRowsReachTheStore) {
    auto enqueued = call("queue_enqueue_segment", {{"payload", segment("11111111-1111-4111-8111-111111111111")}});
    ASSERT_TRUE(enqueued.ok()) << enqueued.error();
    EXPECT_EQ(*enqueued, "null");
    auto snapshot = call("queue_snapshot", json::object());
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    auto parsed = json::parse(*snapshot);
    ASSERT_EQ(parsed.at("segments").size(), 1u);
    EXPECT_EQ(parsed["segments"][0]["status"], "pending");
    EXPECT_EQ(parsed["segments"][0]["memo"], nullptr);

    EXPECT_TRUE(call("queue_mark_uploaded", {{"kind", "segment"}, {"localUuid", "11111111-1111-4111-8111-111111111111"}}).ok());
    EXPECT_EQ(json::parse(*call("queue_snapshot", json::object()))["segments"].size(), 0u);
    EXPECT_TRUE(call("queue_cleanup", json::object()).ok());
}

TEST_F(DispatchTest, RecordErrorsAreArgumentErrors) {
    json bad = segment("u");
    bad.erase("session_id");
    auto answer = call("queue_enqueue_segment", {{"payload", bad}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(),
              "invalid args `payload` for command `queue_enqueue_segment`: missing field `session_id`");
    auto null_payload = call("queue_enqueue_screenshot", {{"payload", nullptr}});
    ASSERT_FALSE(null_payload.ok());
    EXPECT_EQ(null_payload.error().rfind("invalid args `payload` for command `queue_enqueue_screenshot`: invalid type: null", 0), 0u)
        << null_payload.error();
    EXPECT_EQ(json::parse(*call("queue_snapshot", json::object()))["segments"].size(), 0u) << "nothing stored";
}

TEST_F(DispatchTest, ActivitySnapshotAnswersInKeyOrder) {
    auto answer = call("activity_snapshot", {{"reset", true}});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->rfind("{\"supported\":", 0), 0u) << *answer;
    EXPECT_NE(answer->find("\"last_error\""), std::string::npos);
}

}  // namespace
