// The shell's own window operations, as the page reaches them ("plugin:window|show", ...).
#include "shell/app_impl.hpp"

namespace velmor::shell {

namespace {

using json = nlohmann::json;

std::string arg_error(const CommandCall& call, const std::string& key, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + call.name + "`: " + detail;
}

// Reads an optional key of the arguments object; false (and the call answered) when the
// value is of the wrong kind.
template <class T>
bool read_optional(const CommandCall& call, const json& object, const std::string& key, T& out,
                   const char* wanted) {
    if (!object.is_object()) return true;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    bool fits;
    if constexpr (std::is_same_v<T, bool>) fits = it->is_boolean();
    else if constexpr (std::is_same_v<T, double>) fits = it->is_number();
    else fits = it->is_string();
    if (!fits) {
        call.reply.failure(arg_error(call, key, std::string("invalid type: ") + it->type_name() + ", expected " + wanted));
        return false;
    }
    out = it->get<T>();
    return true;
}

const json& args_of(const CommandCall& call) {
    static const json kNone;
    return call.args ? *call.args : kNone;
}

// The window a call names with {label}; the calling window when it names none.
std::optional<std::string> target_label(const CommandCall& call) {
    std::string label = call.window_label;
    if (!read_optional(call, args_of(call), "label", label, "a string")) return std::nullopt;
    return label;
}

using Action = void (*)(App::Impl&, const CommandCall&);

void get_all_windows(App::Impl& app, const CommandCall& call) { call.reply.success(app.labels()); }

void show(App::Impl& app, const CommandCall& call) {
    auto label = target_label(call);
    if (!label) return;
    auto done = app.show_window(*label);
    if (done) call.reply.success(nullptr); else call.reply.failure(done.error());
}

void set_focus(App::Impl& app, const CommandCall& call) {
    auto label = target_label(call);
    if (!label) return;
    auto done = app.focus_window(*label);
    if (done) call.reply.success(nullptr); else call.reply.failure(done.error());
}

void close_op(App::Impl& app, const CommandCall& call) {
    auto label = target_label(call);
    if (!label) return;
    auto done = app.close_window(*label);
    if (done) call.reply.success(nullptr); else call.reply.failure(done.error());
}

void create_webview_window(App::Impl& app, const CommandCall& call) {
    const json& args = args_of(call);
    WindowOptions options;
    options.centered = false;
    if (!args.is_object() || !args.contains("label")) {
        call.reply.failure(arg_error(call, "label", "command " + call.name + " missing required key label"));
        return;
    }
    if (!read_optional(call, args, "label", options.label, "a string")) return;
    static const json kEmpty = json::object();
    const json& o = args.contains("options") && args["options"].is_object() ? args["options"] : kEmpty;
    options.url = "index.html";
    const bool read = read_optional(call, o, "title", options.title, "a string") &&
                      read_optional(call, o, "url", options.url, "a string") &&
                      read_optional(call, o, "width", options.width, "a number") &&
                      read_optional(call, o, "height", options.height, "a number") &&
                      read_optional(call, o, "minWidth", options.min_width, "a number") &&
                      read_optional(call, o, "minHeight", options.min_height, "a number") &&
                      read_optional(call, o, "resizable", options.resizable, "a boolean") &&
                      read_optional(call, o, "decorations", options.decorations, "a boolean") &&
                      read_optional(call, o, "focus", options.focus, "a boolean") &&
                      read_optional(call, o, "center", options.centered, "a boolean");
    if (!read) return;
    auto done = app.create_window(options);
    if (done) call.reply.success(nullptr); else call.reply.failure(done.error());
}

struct Row {
    const char* component;
    const char* operation;
    Action action;
};
constexpr Row kOperations[] = {
    {"window", "get_all_windows", get_all_windows},
    {"window", "show", show},
    {"window", "set_focus", set_focus},
    {"window", "close", close_op},
    {"webview", "create_webview_window", create_webview_window},
};

}  // namespace

std::vector<ShellOperation> window_operations(std::weak_ptr<App::Impl> app) {
    std::vector<ShellOperation> out;
    for (const Row& row : kOperations) {
        out.push_back({row.component, row.operation, [app, action = row.action](CommandCall call) {
                           if (auto a = app.lock()) action(*a, call);
                       }});
    }
    return out;
}

}  // namespace velmor::shell
