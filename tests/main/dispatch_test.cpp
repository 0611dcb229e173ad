/*
 * Exercises the command dispatcher against a fresh data folder for each test. SetUp builds a
 * detached shell handle over a temporary directory and runs setup_state, so every test starts with
 * an empty queue database. Synchronous tests use call, which looks a command up by name and runs
 * it on the test thread. The threaded tests instead hand a CommandCall to dispatch_command and
 * collect the answers through Answers, whose reply callbacks record a tag and an answer under a
 * mutex. Several tests hold SQLite's write lock from a second connection to make one command wait,
 * then check what is answered before and after the lock is released.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "auth/service.hpp"
#include "main/dispatch.hpp"
#include "main/setup.hpp"

namespace {

using nlohmann::json;
using namespace velmor::app;
namespace fs = std::filesystem;

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps test processes that run at the same time apart.
        dir_ = fs::temp_directory_path() / ("velmor-dispatch-" + std::to_string(::getpid()));
        // Clearing first means a folder left behind by an earlier run with the same pid cannot
        // seed the queue.
        fs::remove_all(dir_);
        // The handle's data folder lies below dir_, so TearDown's remove_all of dir_ also removes
        // the database.
        app_ = velmor::shell::ShellHandle::detached(dir_ / "data" / "com.velmor.tracker.pro");
        // ASSERT in SetUp stops the test with setup_state's error text if setup fails, before the
        // body runs.
        auto status = setup_state(app_);
        ASSERT_TRUE(status.ok()) << status.error();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the command directly, without the dispatcher's thread or ordering. find_command's
    // result is dereferenced unchecked, so name must be a registered command.
    Answer call(const char* name, json args) { return run_command(*find_command(name), app_, args); }

    fs::path dir_;
    // Replaced in SetUp by a handle rooted in dir_.
    velmor::shell::ShellHandle app_ = velmor::shell::ShellHandle::detached();
};

// A segment record that the enqueue command accepts, as QueueRowsReachTheStore shows. Only the
// uuid varies, so each test passes its own.
json segment(const char* uuid) {
    return {{"local_uuid", uuid},     {"session_id", "s1"},          {"contract_id", 7},
            {"started_at", "2026-01-01T10:00:00.000Z"}, {"ended_at", "2026-01-01T10:10:00.000Z"},
            {"duration_seconds", 600}, {"keyboard_count", 10},      {"mouse_count", 20},
            {"active_percent", 50},   {"idle_seconds", 3},           {"is_manual", false},
            {"is_low_activity", false}};
}

TEST_F(DispatchTest, FirstStartCreatesTheDataDirectoryAndQueue) {
    // setup_state alone, with no command sent, must already have created the queue database file.
    EXPECT_TRUE(fs::exists(dir_ / "data" / "com.velmor.tracker.pro" / "queue.db"));
}

TEST_F(DispatchTest, QueueRowsReachTheStore) {
    auto enqueued = call("queue_enqueue_segment", {{"payload", segment("11111111-1111-4111-8111-111111111111")}});
    ASSERT_TRUE(enqueued.ok()) << enqueued.error();
    // A command with no result answers the JSON text null, not an empty string.
    EXPECT_EQ(*enqueued, "null");
    auto snapshot = call("queue_snapshot", json::object());
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    auto parsed = json::parse(*snapshot);
    ASSERT_EQ(parsed.at("segments").size(), 1u);
    EXPECT_EQ(parsed["segments"][0]["status"], "pending");
    EXPECT_EQ(parsed["segments"][0]["memo"], nullptr);

    // The mark command takes the key localUuid, while the record itself uses local_uuid.
    EXPECT_TRUE(call("queue_mark_uploaded", {{"kind", "segment"}, {"localUuid", "11111111-1111-4111-8111-111111111111"}}).ok());
    EXPECT_EQ(json::parse(*call("queue_snapshot", json::object()))["segments"].size(), 0u);
    EXPECT_TRUE(call("queue_cleanup", json::object()).ok());
}

TEST_F(DispatchTest, RecordErrorsAreArgumentErrors) {
    json bad = segment("u");
    // Removing one field makes the record reader fail. The error names the argument key, the
    // command and the missing field.
    bad.erase("session_id");
    auto answer = call("queue_enqueue_segment", {{"payload", bad}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(),
              "invalid args `payload` for command `queue_enqueue_segment`: missing field `session_id`");
    auto null_payload = call("queue_enqueue_screenshot", {{"payload", nullptr}});
    ASSERT_FALSE(null_payload.ok());
    // rfind with position 0 is a starts-with check, so only the prefix of the type error is
    // compared.
    EXPECT_EQ(null_payload.error().rfind("invalid args `payload` for command `queue_enqueue_screenshot`: invalid type: null", 0), 0u)
        << null_payload.error();
    // Neither refused enqueue may have left a row behind.
    EXPECT_EQ(json::parse(*call("queue_snapshot", json::object()))["segments"].size(), 0u) << "nothing stored";
}

// Arguments nested far deeper than any command reads: the record readers and the type text
// of an argument error refuse them or name them without walking the tree.
TEST_F(DispatchTest, DeeplyNestedArgumentsAreAnsweredWithAnError) {
    // 100000 opening brackets followed by as many closing ones: an array nested 100000 levels
    // deep, deep enough to exhaust the stack of a recursive reader or printer.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* command;
        const char* key;
        const char* detail;
    };
    // Payload commands refuse the depth itself. Commands that want a single value name only the
    // outer type, sequence, without describing what is nested in it.
    const Case cases[] = {
        {"queue_enqueue_segment", "payload", "nesting too deep"},
        {"queue_enqueue_screenshot", "payload", "nesting too deep"},
        {"auth_set_session", "payload", "nesting too deep"},
        {"delete_capture", "path", "invalid type: sequence, expected a string"},
        {"queue_cleanup", "retentionMinutes", "invalid type: sequence, expected i64"},
        {"capture_screenshot", "captureAll", "invalid type: sequence, expected a boolean"},
    };
    for (const Case& c : cases) {
        // Built by parsing (nlohmann parses and frees without recursion) and moved, never copied.
        std::optional<json> args(json::parse("{\"" + std::string(c.key) + "\":" + deep + "}"));
        auto answer = run_command(*find_command(c.command), app_, args);
        ASSERT_FALSE(answer.ok()) << c.command;
        // Every error has the form: invalid args `key` for command `name`: detail.
        EXPECT_EQ(answer.error(), std::string("invalid args `") + c.key + "` for command `" + c.command + "`: " + c.detail);
    }
    // No refused payload reached the store.
    EXPECT_EQ(json::parse(*call("queue_snapshot", json::object()))["segments"].size(), 0u) << "nothing stored";
}

// The page names the file to delete; the live database and its log are never one it may name.
TEST_F(DispatchTest, DeleteCaptureRefusesTheDatabase) {
    const fs::path data = dir_ / "data" / "com.velmor.tracker.pro";
    // This write to the database is what makes the -wal and -shm files exist for the checks in the
    // loop.
    ASSERT_TRUE(call("queue_enqueue_segment", {{"payload", segment("33333333-3333-4333-8333-333333333333")}}).ok());
    // The database file, SQLite's write-ahead log and its shared-memory file.
    for (const char* name : {"queue.db", "queue.db-wal", "queue.db-shm"}) {
        ASSERT_TRUE(fs::exists(data / name)) << name;
        auto answer = call("delete_capture", {{"path", (data / name).string()}});
        ASSERT_FALSE(answer.ok()) << name;
        // The files lie inside the data folder, yet the refusal is the same as for an outside
        // path.
        EXPECT_EQ(answer.error(), "capture not supported: attempted to access path outside app data dir");
        // The refusal comes before any deletion, so the file is still there.
        EXPECT_TRUE(fs::exists(data / name)) << name;
        // Reading the file is refused by the same rule.
        auto read = call("read_capture_file", {{"path", (data / name).string()}});
        ASSERT_FALSE(read.ok()) << name;
        EXPECT_EQ(read.error(), "capture not supported: attempted to access path outside app data dir");
    }
    // The queued row survived, so the database was not damaged.
    EXPECT_EQ(json::parse(*call("queue_snapshot", json::object()))["segments"].size(), 1u);
}

// Two identical captures share one file. The page deletes the file of the one it uploaded;
// the other, still queued, keeps it until it is uploaded itself.
TEST_F(DispatchTest, DeleteCaptureKeepsAFileThatAQueuedRowNames) {
    const fs::path captures = dir_ / "data" / "com.velmor.tracker.pro" / "captures";
    fs::create_directories(captures);
    // The 64 e's in the name are the same digits as the row's sha256 below.
    const fs::path file = captures / ("capture-" + std::string(64, 'e') + "-0.bin");
    std::ofstream(file) << "encrypted";
    const char* queued = "44444444-4444-4444-8444-444444444444";
    // file_path is the field that ties this row to the file on disk.
    json shot = {{"local_uuid", queued}, {"contract_id", 7}, {"segment_local_uuid", "s"},
                 {"captured_at", "2026-01-01T10:10:00.000Z"}, {"monitor_index", 0}, {"width", 1}, {"height", 1},
                 {"sha256", std::string(64, 'e')}, {"file_path", file.string()}};
    ASSERT_TRUE(call("queue_enqueue_screenshot", {{"payload", shot}}).ok());

    // The command succeeds with null even though nothing was deleted, because a queued row still
    // names the file.
    auto kept = call("delete_capture", {{"path", file.string()}});
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(*kept, "null");
    EXPECT_TRUE(fs::exists(file)) << "the queued row still needs it";
    // A path outside the data folder is refused, not silently ignored.
    auto outside = call("delete_capture", {{"path", "/etc/hostname"}});
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error(), "capture not supported: attempted to access path outside app data dir");

    // Marking the screenshot uploaded removes its file as well, as the next check shows.
    ASSERT_TRUE(call("queue_mark_uploaded", {{"kind", "screenshot"}, {"localUuid", queued}}).ok());
    EXPECT_FALSE(fs::exists(file));
    // Recreated so that the second delete has a file to remove, now that no row names it.
    std::ofstream(file) << "encrypted";
    ASSERT_TRUE(call("delete_capture", {{"path", file.string()}}).ok());
    EXPECT_FALSE(fs::exists(file)) << "no row waits for it any more";
}

TEST_F(DispatchTest, ActivitySnapshotAnswersInKeyOrder) {
    auto answer = call("activity_snapshot", {{"reset", true}});
    ASSERT_TRUE(answer.ok());
    // The raw text is checked rather than parsed JSON, because the order of the keys is what is
    // tested: supported must come first.
    EXPECT_EQ(answer->rfind("{\"supported\":", 0), 0u) << *answer;
    EXPECT_NE(answer->find("\"last_error\""), std::string::npos);
}

}  // namespace

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>

namespace {

// Answers collected from the command thread, in the order they arrived.
struct Answers {
    // Guards got. The reply callbacks take it on the command thread, and the tests take it on the
    // test thread.
    std::mutex mutex;
    // Notified after each append, to wake wait_for.
    std::condition_variable changed;
    // Pairs of tag and answer, in arrival order. Tests index into it after wait_for.
    std::vector<std::pair<std::string, velmor::shell::CommandAnswer>> got;

    // The lambda captures this, so an Answers must outlive every call dispatched with one of its
    // replies. The tag is copied into the lambda so that answers can be told apart.
    velmor::shell::CommandReply reply_for(std::string tag) {
        return velmor::shell::CommandReply::to([this, tag](std::optional<velmor::shell::CommandAnswer> a) {
            if (!a) return;  // released unanswered: a call the dispatcher did not claim
            std::lock_guard lock(mutex);
            got.emplace_back(tag, std::move(*a));
            changed.notify_all();
        });
    }
    // Returns false if fewer than n answers arrived in time. The predicate also covers spurious
    // wakeups and answers that arrived before the wait began.
    bool wait_for(std::size_t n, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return got.size() >= n; });
    }
};

TEST_F(DispatchTest, ClaimsAtOnceAndAnswersInArrivalOrderWhileACommandWaits) {
    // Another connection holds the database's write lock, so the enqueue waits in SQLite's
    // busy handler: a slow command.
    sqlite3* blocker = nullptr;
    // A second connection to the same database file.
    ASSERT_EQ(sqlite3_open((dir_ / "data" / "com.velmor.tracker.pro" / "queue.db").c_str(), &blocker), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, so the dispatched enqueue has to wait until
    // COMMIT.
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    Answers answers;
    // dispatch_command returns whether the call was claimed. The window name differs between
    // calls, showing that arrival order holds across windows.
    auto send = [&](const char* name, json args, const char* tag, const char* window) {
        velmor::shell::CommandCall call{name, std::move(args), {}, window, app_, answers.reply_for(tag)};
        return dispatch_command(std::move(call));
    };
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(send("queue_enqueue_segment", {{"payload", segment("22222222-2222-4222-8222-222222222222")}}, "slow",
                     "tracker"));
    ASSERT_TRUE(send("queue_snapshot", json::object(), "snapshot", "diary"));
    ASSERT_TRUE(send("screen_permission", json::object(), "permission", "settings"));
    // Command names are matched by case. This call is not claimed, and its reply is released
    // unanswered, so got only ever reaches three.
    EXPECT_FALSE(send("Screen_permission", json::object(), "unclaimed", "settings"));
    // All four dispatch calls together must return in under 200 ms, even though the first command
    // is stuck on the lock.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200)) << "claiming never waits";

    // 300 ms is enough for the snapshot and permission commands to have answered, if they were not
    // queued behind the enqueue.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard lock(answers.mutex);
        EXPECT_TRUE(answers.got.empty()) << "nothing overtakes the waiting command";
    }
    // Releasing the lock lets the enqueue finish; the two commands after it then run in order.
    ASSERT_EQ(sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(blocker);

    ASSERT_TRUE(answers.wait_for(3, std::chrono::seconds(10)));
    ASSERT_EQ(answers.got.size(), 3u);
    EXPECT_EQ(answers.got[0].first, "slow");
    EXPECT_TRUE(answers.got[0].second.ok);
    EXPECT_EQ(answers.got[1].first, "snapshot");
    // The snapshot ran after the enqueue, so it sees exactly one segment.
    EXPECT_EQ(json::parse(answers.got[1].second.json_text)["segments"].size(), 1u) << "sees the enqueue before it";
    EXPECT_EQ(answers.got[2].first, "permission");
}

// Opening a URL waits for nothing, so it does not wait its turn either: it is answered while
// the command thread is held (as by a sign-in waiting for the browser), and the commands
// around it keep their order.
TEST_F(DispatchTest, OpenExternalUrlIsCarriedOutWhileTheCommandThreadWaits) {
    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "data" / "com.velmor.tracker.pro" / "queue.db").c_str(), &blocker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    Answers answers;
    auto send = [&](const char* name, json args, const char* tag) {
        velmor::shell::CommandCall call{name, std::move(args), {}, "tracker", app_, answers.reply_for(tag)};
        return dispatch_command(std::move(call));
    };
    ASSERT_TRUE(send("queue_enqueue_segment", {{"payload", segment("44444444-4444-4444-8444-444444444444")}}, "slow"));
    ASSERT_TRUE(send("queue_snapshot", json::object(), "snapshot"));
    // A scheme that no handler knows. Success or failure is acceptable here; only that the answer
    // arrives matters.
    ASSERT_TRUE(send("open_external_url", {{"url", "velmor-test-nothing-handles-this:x"}}, "url"));
    // A missing key must also be answered while the command thread is held.
    ASSERT_TRUE(send("open_external_url", json::object(), "url without its key"));
    // Two answers within 2 seconds, while the enqueue is still held, mean both URL calls ran
    // outside the command thread.
    ASSERT_TRUE(answers.wait_for(2, std::chrono::seconds(2))) << "answered while the command thread waits";
    {
        std::lock_guard lock(answers.mutex);
        ASSERT_EQ(answers.got.size(), 2u);
        EXPECT_EQ(answers.got[0].first, "url");  // the desktop's failure text or null: answered either way
        EXPECT_EQ(answers.got[1].first, "url without its key");
        EXPECT_EQ(answers.got[1].second.value,
                  "invalid args `url` for command `open_external_url`: command open_external_url missing required key url");
    }
    ASSERT_EQ(sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(blocker);
    // After COMMIT the two held commands answer, still in their order, after the two URL answers.
    ASSERT_TRUE(answers.wait_for(4, std::chrono::seconds(10)));
    EXPECT_EQ(answers.got[2].first, "slow");
    EXPECT_EQ(answers.got[3].first, "snapshot");
    EXPECT_EQ(json::parse(answers.got[3].second.json_text)["segments"].size(), 1u);
}

// An exception inside a command (here memory running out on a capture file far larger than
// memory) is answered as a failure; the command thread goes on with the next call.
TEST_F(DispatchTest, AnExceptionInACommandIsAnsweredAndTheProgramGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer ends the process at a failed allocation instead of throwing";
#endif
    const fs::path captures = dir_ / "data" / "com.velmor.tracker.pro" / "captures";
    fs::create_directories(captures);
    // Named like a capture file, so the read is allowed to reach the file.
    const fs::path huge = captures / ("capture-" + std::string(64, 'e') + "-0.bin");
    { std::ofstream(huge.string()); }
    // 2^42 bytes, which is 4 TiB. Reading the whole file cannot be allocated, so the command
    // throws std::bad_alloc.
    fs::resize_file(huge, std::uintmax_t{1} << 42);  // sparse: no disk is used

    Answers answers;
    auto send = [&](const char* name, json args, const char* tag) {
        velmor::shell::CommandCall call{name, std::move(args), {}, "tracker", app_, answers.reply_for(tag)};
        return dispatch_command(std::move(call));
    };
    ASSERT_TRUE(send("read_capture_file", {{"path", huge.string()}}, "huge"));
    ASSERT_TRUE(send("screen_permission", json::object(), "next"));
    ASSERT_TRUE(answers.wait_for(2, std::chrono::seconds(20)));
    EXPECT_EQ(answers.got[0].first, "huge");
    EXPECT_FALSE(answers.got[0].second.ok);
    // The failure text is internal error: followed by the exception's text.
    EXPECT_EQ(answers.got[0].second.value, "internal error: std::bad_alloc");
    EXPECT_EQ(answers.got[1].first, "next");
    // The next command still ran and succeeded, so the command thread survived the exception.
    EXPECT_TRUE(answers.got[1].second.ok);
}

// A sign-in waiting for the browser holds up no other command: those sent after it are
// answered at once and in their order, and a new sign-in ends the waiting one, whose
// completion then answers at once that it was cancelled.
TEST_F(DispatchTest, ASignInWaitingForTheBrowserHoldsUpNoOtherCommand) {
    // Registers the web base and the API base in the app's managed state, for the sign-in commands
    // to use.
    app_.state().manage(std::make_shared<velmor::auth::ServiceBases>(
        velmor::auth::ServiceBases{"https://velmor.app", "https://velmor.app/api/tracker/v2"}));
    Answers answers;
    auto send = [&](const char* name, json args, const char* tag) {
        velmor::shell::CommandCall call{name, std::move(args), {}, "tracker", app_, answers.reply_for(tag)};
        ASSERT_TRUE(dispatch_command(std::move(call)));
    };
    // Copies the answer with the given tag out under the lock; returns nullopt if it has not
    // arrived yet.
    auto answer_of = [&](const char* tag) -> std::optional<velmor::shell::CommandAnswer> {
        std::lock_guard lock(answers.mutex);
        for (auto& [t, a] : answers.got)
            if (t == tag) return a;
        return std::nullopt;
    };
    const json prepare = {{"webBase", "https://velmor.app"}, {"clientId", "velmor-desktop"}};
    send("auth_prepare_oauth", prepare, "prepare");
    ASSERT_TRUE(answers.wait_for(1, std::chrono::seconds(5)));
    // The flow_id in prepare's answer is what complete uses to name this sign-in.
    const json handle = json::parse(answer_of("prepare")->json_text);

    using Clock = std::chrono::steady_clock;
    const auto sent = Clock::now();
    // complete waits for a browser that never comes in this test. The two commands after it must
    // not wait behind it.
    send("auth_complete_oauth", {{"flowId", handle["flow_id"]}, {"webBase", "https://velmor.app"}}, "complete");
    send("queue_enqueue_segment", {{"payload", segment("55555555-5555-4555-8555-555555555555")}}, "enqueue");
    send("queue_snapshot", json::object(), "snapshot");
    // Three answers within one second: prepare, enqueue and snapshot.
    ASSERT_TRUE(answers.wait_for(3, std::chrono::seconds(1))) << "a command waited behind the sign-in";
    const auto others_answered = Clock::now() - sent;
    {
        std::lock_guard lock(answers.mutex);
        // Index 0 is prepare; enqueue and snapshot follow it in the order they were sent.
        EXPECT_EQ(answers.got[1].first, "enqueue");
        EXPECT_EQ(answers.got[2].first, "snapshot");
        EXPECT_EQ(json::parse(answers.got[2].second.json_text)["segments"].size(), 1u) << "sees the enqueue before it";
    }
    EXPECT_FALSE(answer_of("complete")) << "the sign-in ended without its browser";

    const auto pressed_again = Clock::now();
    // A second prepare ends the flow that is still waiting.
    send("auth_prepare_oauth", prepare, "prepare again");
    // Five answers: the earlier three, the cancelled complete and the new prepare.
    ASSERT_TRUE(answers.wait_for(5, std::chrono::seconds(1))) << "the new sign-in did not end the waiting one";
    const auto cancelled = Clock::now() - pressed_again;
    auto complete = answer_of("complete");
    ASSERT_TRUE(complete);
    EXPECT_FALSE(complete->ok);
    EXPECT_EQ(complete->value, "oauth flow was cancelled");
    auto again = answer_of("prepare again");
    ASSERT_TRUE(again && again->ok);
    // The new flow gets an id of its own.
    EXPECT_NE(json::parse(again->json_text)["flow_id"], handle["flow_id"]);

    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // The timings are recorded as properties in the test report, not asserted.
    RecordProperty("others_answered_ms", static_cast<int>(duration_cast<milliseconds>(others_answered).count()));
    RecordProperty("cancelled_ms", static_cast<int>(duration_cast<milliseconds>(cancelled).count()));
}

// A page that asks for the capture file as bytes meets every refusal of the JSON form, text
// for text, and nothing else: the byte form is the same command with the same checks.
TEST_F(DispatchTest, ReadCaptureFileAsBytesRefusesWhatTheJsonFormRefuses) {
    const fs::path data = dir_ / "data" / "com.velmor.tracker.pro";
    const fs::path captures = data / "captures";
    fs::create_directories(captures);
    // A 64-byte file outside the data folder. The last check uses its size to show that nothing
    // wrote through the link.
    const fs::path outside = dir_ / "outside.bin";
    { std::ofstream(outside.string()) << std::string(64, 'x'); }
    const std::string name = "capture-" + std::string(64, 'a') + "-0.bin";
    // A symbolic link with a capture file's name inside the captures folder, pointing outside. The
    // read must refuse it rather than follow it.
    fs::create_symlink(outside, captures / name);
    const std::string outside_text = "capture not supported: attempted to access path outside app data dir";
    struct Case {
        const char* what;
        json args;
        std::string refusal;
    };
    const Case cases[] = {
        {"a path outside the data directory", {{"path", outside.string()}}, outside_text},
        {"a file of the data directory outside the captures folder", {{"path", (data / "queue.db").string()}}, outside_text},
        {"a link in the captures folder", {{"path", (captures / name).string()}}, outside_text},
        {"a missing file", {{"path", (captures / ("capture-" + std::string(64, 'b') + "-0.bin")).string()}},
         "io error: No such file or directory (os error 2)"},
        {"no path", json::object(),
         "invalid args `path` for command `read_capture_file`: command read_capture_file missing required key path"},
    };
    Answers answers;
    std::size_t sent = 0;
    for (const Case& c : cases) {
        // Each case is sent twice, byte form first. Answers therefore alternate bytes then JSON: i
        // / 2 gives the case and i % 2 gives the form.
        for (const bool bytes : {true, false}) {
            velmor::shell::CommandCall call{"read_capture_file", c.args, {}, "tracker", app_,
                                            answers.reply_for(c.what), bytes};
            ASSERT_TRUE(dispatch_command(std::move(call)));
            ++sent;
        }
    }
    ASSERT_TRUE(answers.wait_for(sent, std::chrono::seconds(10)));
    for (std::size_t i = 0; i < sent; ++i) {
        const auto& [what, answer] = answers.got[i];
        SCOPED_TRACE(what + (i % 2 ? " (JSON form)" : " (bytes)"));
        EXPECT_FALSE(answer.ok);
        // A refusal is never answered as bytes, even when bytes were asked for.
        EXPECT_FALSE(answer.bytes);
        EXPECT_EQ(answer.value, cases[i / 2].refusal);
    }
    // The link was not followed for writing: the target still holds 64 bytes.
    EXPECT_EQ(fs::file_size(outside), 64u) << "the file behind the link is untouched";
}

TEST_F(DispatchTest, FailuresAnswerAPlainString) {
    Answers answers;
    // An empty object lacks kind, the key named at the start of the error.
    velmor::shell::CommandCall call{"queue_mark_uploaded", json::object(), {}, "tracker", app_, answers.reply_for("x")};
    ASSERT_TRUE(dispatch_command(std::move(call)));
    ASSERT_TRUE(answers.wait_for(1, std::chrono::seconds(10)));
    EXPECT_FALSE(answers.got[0].second.ok);
    // The failure value is a JSON string, not an object.
    ASSERT_TRUE(answers.got[0].second.value.is_string());
    EXPECT_EQ(answers.got[0].second.value.get<std::string>().rfind("invalid args `kind`", 0), 0u);
}

}  // namespace
