#include <future>
#include <mutex>

#include "activity/activity_monitor.hpp"
#include "activity/activity_snapshot.hpp"
#include "auth/commands.hpp"
#include "capture/commands.hpp"
#include "common/json_record.hpp"
#include "main/dispatch.hpp"
#include "queue/commands.hpp"
#include "shell/extensions/url_opener.hpp"

namespace velmor::app {

namespace {

using K = ArgKind;
using nlohmann::json;

const std::string& text_arg(const std::vector<ArgValue>& a, std::size_t i) { return std::get<std::string>(a[i]); }

Answer screen_permission(const shell::ShellHandle&, std::string_view, const std::vector<ArgValue>&) {
    return std::string(R"({"granted":true,"platform":"linux"})");
}

Answer open_external_url(const shell::ShellHandle&, std::string_view, const std::vector<ArgValue>& a) {
    auto opened = shell::open_in_scope(text_arg(a, 0));
    if (!opened) return fail(std::move(opened).error());
    return std::string("null");
}

// The queue and the monitor are registered by the setup hook before any command runs.
template <class T>
Result<std::shared_ptr<T>, std::string> shared(const shell::ShellHandle& app, const char* what) {
    auto p = app.state().template get<T>();
    if (!p) return fail(std::string(what) + " is not ready");
    return p;
}

template <class R>
const R& record_arg(const std::vector<ArgValue>& a, std::size_t i) {
    return std::any_cast<const R&>(std::get<std::any>(a[i]));
}

template <class F>
Answer with_queue(const shell::ShellHandle& app, F&& f) {
    auto q = shared<queue::QueueState>(app, "db error: queue");
    if (!q) return fail(q.error());
    return f(**q);
}

Answer queue_snapshot(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>&) {
    return with_queue(app, [](auto& q) { return queue::queue_snapshot(q); });
}

Answer queue_enqueue_segment(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>& a) {
    const auto& payload = record_arg<queue::EnqueueSegmentInput>(a, 0);
    return with_queue(app, [&](auto& q) { return queue::queue_enqueue_segment(q, payload); });
}

Answer queue_enqueue_screenshot(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>& a) {
    const auto& payload = record_arg<queue::EnqueueScreenshotInput>(a, 0);
    return with_queue(app, [&](auto& q) { return queue::queue_enqueue_screenshot(q, payload); });
}

Answer queue_mark_uploaded(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>& a) {
    return with_queue(app, [&](auto& q) { return queue::queue_mark_uploaded(q, text_arg(a, 0), text_arg(a, 1)); });
}

Answer queue_mark_attempt(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>& a) {
    return with_queue(app, [&](auto& q) {
        return queue::queue_mark_attempt(q, text_arg(a, 0), text_arg(a, 1), std::get<bool>(a[2]));
    });
}

Answer queue_cleanup(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>& a) {
    return with_queue(app, [&](auto& q) { return queue::queue_cleanup(q, std::get<std::optional<std::int64_t>>(a[0])); });
}

Answer capture_screenshot(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>& a) {
    return capture::capture_screenshot(app, std::get<bool>(a[0]));
}

// The page shows the first capture of the answer as soon as it has it.
std::optional<NextCall> first_capture_read(const std::string& answer) {
    const json response = json::parse(answer, nullptr, false);
    if (!response.is_object()) return std::nullopt;
    const auto captures = response.find("captures");
    if (captures == response.end() || !captures->is_array() || captures->empty()) return std::nullopt;
    const json& first = captures->front();
    const auto path = first.is_object() ? first.find("path") : first.end();
    if (path == first.end() || !path->is_string()) return std::nullopt;
    return NextCall{"read_capture_file", json{{"path", *path}}};
}

Answer read_capture_file(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>& a) {
    return capture::read_capture_file(app, text_arg(a, 0));
}

BytesAnswer read_capture_png(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>& a) {
    return capture::read_capture_png(app, text_arg(a, 0));
}

// Identical captures share one file: the page's deletion after an upload leaves it to a
// queued row that still names it.
Answer delete_capture(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>& a) {
    return with_queue(app, [&](queue::QueueState& q) {
        return capture::delete_capture(app, text_arg(a, 0), [&q](const std::string& path) -> Result<bool, std::string> {
            auto waiting = q.names_waiting_capture(path);
            if (!waiting) return fail(waiting.error().display());
            return *waiting;
        });
    });
}

Answer activity_snapshot(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>& a) {
    auto monitor = shared<activity::ActivityMonitor>(app, "activity monitor");
    if (!monitor) return fail(monitor.error());
    return activity::to_json((*monitor)->snapshot(std::get<bool>(a[0]))).dump();
}

// The compiled-in service, registered by the program's setup: the page's bases are held
// against it, never taken on their word.
template <class F>
Answer with_service(const shell::ShellHandle& app, F&& f) {
    auto service = shared<auth::ServiceBases>(app, "sign-in service");
    if (!service) return fail(service.error());
    return f(**service);
}

Answer auth_prepare_oauth(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>& a) {
    return with_service(app, [&](const auth::ServiceBases& s) {
        return auth::auth_prepare_oauth(s, text_arg(a, 0), text_arg(a, 1), std::get<std::optional<std::string>>(a[2]));
    });
}

void auth_complete_oauth(const shell::ShellHandle& app, const std::vector<ArgValue>& a, LaterAnswer later) {
    auto service = shared<auth::ServiceBases>(app, "sign-in service");
    if (!service) return later.answer(fail(service.error()));
    auth::auth_complete_oauth(**service, text_arg(a, 0), text_arg(a, 1), std::move(later.in_turn),
                              std::move(later.answer));
}

Answer auth_refresh_session(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>& a) {
    return with_service(app, [&](const auth::ServiceBases& s) { return auth::auth_refresh_session(s, text_arg(a, 0)); });
}

Answer auth_logout(const shell::ShellHandle& app, std::string_view, const std::vector<ArgValue>& a) {
    return with_service(app, [&](const auth::ServiceBases& s) {
        return auth::auth_logout(s, text_arg(a, 0), text_arg(a, 1));
    });
}

Answer auth_get_session(const shell::ShellHandle&, std::string_view, const std::vector<ArgValue>&) {
    return auth::auth_get_session();
}

Answer auth_set_session(const shell::ShellHandle&, std::string_view, const std::vector<ArgValue>& a) {
    return auth::auth_set_session(record_arg<auth::AuthSessionInput>(a, 0));
}

Answer auth_clear_session(const shell::ShellHandle&, std::string_view, const std::vector<ArgValue>&) {
    return auth::auth_clear_session();
}

Answer device_get_or_create_id(const shell::ShellHandle&, std::string_view, const std::vector<ArgValue>&) {
    return auth::device_get_or_create_id();
}

}  // namespace

const std::vector<CommandRow>& command_table() {
    static const std::vector<CommandRow> table = {
        {"capture_screenshot", {{K::OptionalFlag, "captureAll"}}, capture_screenshot, /*at_once=*/false,
         /*waits=*/nullptr, /*bytes_operation=*/nullptr, first_capture_read},
        {"read_capture_file", {{K::Text, "path"}}, read_capture_file, /*at_once=*/false, /*waits=*/nullptr, read_capture_png},
        {"delete_capture", {{K::Text, "path"}}, delete_capture},
        {"screen_permission", {}, screen_permission},
        {"activity_snapshot", {{K::OptionalFlag, "reset"}}, activity_snapshot},
        {"queue_snapshot", {}, queue_snapshot},
        {"queue_enqueue_segment", {{K::Record, "payload", read_record<queue::EnqueueSegmentInput>}}, queue_enqueue_segment},
        {"queue_enqueue_screenshot", {{K::Record, "payload", read_record<queue::EnqueueScreenshotInput>}}, queue_enqueue_screenshot},
        {"queue_mark_uploaded", {{K::Text, "kind"}, {K::Text, "localUuid"}}, queue_mark_uploaded},
        {"queue_mark_attempt", {{K::Text, "kind"}, {K::Text, "localUuid"}, {K::Flag, "dead"}}, queue_mark_attempt},
        {"queue_cleanup", {{K::OptionalInteger, "retentionMinutes"}}, queue_cleanup},
        {"auth_prepare_oauth", {{K::Text, "webBase"}, {K::Text, "clientId"}, {K::OptionalText, "scope"}}, auth_prepare_oauth},
        {"auth_complete_oauth", {{K::Text, "flowId"}, {K::Text, "webBase"}}, nullptr, false, auth_complete_oauth},
        {"auth_refresh_session", {{K::Text, "webBase"}}, auth_refresh_session},
        {"auth_logout", {{K::Text, "webBase"}, {K::Text, "apiBase"}}, auth_logout},
        {"auth_get_session", {}, auth_get_session},
        {"auth_set_session", {{K::Record, "payload", read_record<auth::AuthSessionInput>}}, auth_set_session},
        {"auth_clear_session", {}, auth_clear_session},
        {"device_get_or_create_id", {}, device_get_or_create_id},
        {"open_external_url", {{K::Text, "url"}}, open_external_url, /*at_once=*/true},
    };
    return table;
}

const CommandRow* find_command(std::string_view name) {
    for (const auto& row : command_table())
        if (row.name == name) return &row;
    return nullptr;
}

namespace {

// The operation's own state is sound (the queue breaks its lock when a fault unwinds
// through it), so the page gets an answer and the program goes on.
template <class F>
void answering_faults(const std::function<void(Answer)>& answer, F&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        answer(fail(std::string("internal error: ") + e.what()));
    }
}

// Starts a `waits` row; every job it hands on runs through `in_turn` and answers its own faults.
void start_waiting(const CommandRow& row, const shell::ShellHandle& app, const std::optional<json>& args,
                   std::function<void(std::function<void()>)> in_turn, std::function<void(Answer)> answer) {
    answering_faults(answer, [&] {
        auto values = read_args(row.name, row.args, args);
        if (!values) return answer(fail(std::move(values).error()));
        auto guarded_turn = [in_turn, answer](std::function<void()> job) {
            in_turn([answer, job = std::move(job)] { answering_faults(answer, job); });
        };
        row.waits(app, *values, LaterAnswer{guarded_turn, answer});
    });
}

template <class R, class Op>
Result<R, std::string> run_row(const CommandRow& row, Op operation, const shell::ShellHandle& app,
                               const std::optional<json>& args) {
    Result<R, std::string> result = fail(std::string());
    answering_faults([&](Answer a) { result = fail(std::move(a).error()); }, [&] {
        auto values = read_args(row.name, row.args, args);
        if (!values) {
            result = fail(std::move(values).error());
            return;
        }
        result = operation(app, row.name, *values);
    });
    return result;
}

}  // namespace

Answer run_command(const CommandRow& row, const shell::ShellHandle& app, const std::optional<json>& args) {
    if (row.waits) {
        auto answered = std::make_shared<std::promise<Answer>>();
        auto once = std::make_shared<std::once_flag>();
        start_waiting(row, app, args, [](std::function<void()> job) { job(); },
                      [answered, once](Answer a) { std::call_once(*once, [&] { answered->set_value(std::move(a)); }); });
        return answered->get_future().get();
    }
    return run_row<std::string>(row, row.operation, app, args);
}

BytesAnswer run_bytes_command(const CommandRow& row, const shell::ShellHandle& app, const std::optional<json>& args) {
    return run_row<std::vector<std::uint8_t>>(row, row.bytes_operation, app, args);
}

}  // namespace velmor::app

namespace velmor::app {

namespace {

void reply_with(const shell::CommandReply& reply, Answer answer) {
    if (answer)
        reply.success_json_text(std::move(*answer));
    else
        reply.failure(nlohmann::json(std::move(answer).error()));
}

// The byte answer of the page's next call, made as the page would make it: the same row, the
// same arguments and checks. Nothing when that call fails: the page makes it itself then,
// and meets the refusal.
std::optional<shell::AheadAnswer> read_ahead(const std::optional<NextCall>& next, const shell::ShellHandle& app) {
    if (!next) return std::nullopt;
    const CommandRow* row = find_command(next->name);
    if (!row || !row->bytes_operation) return std::nullopt;
    BytesAnswer bytes = run_bytes_command(*row, app, next->args);
    if (!bytes) return std::nullopt;
    return shell::AheadAnswer{next->name, next->args, shell::wiped_on_release(std::move(*bytes))};
}

void answer_call(const CommandRow& row, const shell::CommandCall& call) {
    if (call.bytes_answer && row.bytes_operation) {
        BytesAnswer bytes = run_bytes_command(row, call.app, call.args);
        if (bytes)
            call.reply.success_bytes(shell::wiped_on_release(std::move(*bytes)));
        else
            call.reply.failure(nlohmann::json(std::move(bytes).error()));
        return;
    }
    Answer answer = run_command(row, call.app, call.args);
    if (answer && call.read_ahead && row.next_byte_call) {
        if (auto ahead = read_ahead(row.next_byte_call(*answer), call.app)) {
            call.reply.success_json_text(std::move(*answer), std::move(*ahead));
            return;
        }
    }
    reply_with(call.reply, std::move(answer));
}

}  // namespace

bool dispatch_command(shell::CommandCall call) {
    const CommandRow* row = find_command(call.name);
    if (row == nullptr) return false;
    if (row->at_once) {
        answer_call(*row, call);
        return true;
    }
    if (row->waits) {
        CommandThread::instance().post([row, call = std::move(call)] {
            start_waiting(*row, call.app, call.args,
                          [](std::function<void()> job) { CommandThread::instance().post(std::move(job)); },
                          [reply = call.reply](Answer a) { reply_with(reply, std::move(a)); });
        });
        return true;
    }
    CommandThread::instance().post([row, call = std::move(call)] { answer_call(*row, call); });
    return true;
}

}  // namespace velmor::app
