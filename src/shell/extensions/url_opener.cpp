/*
 * Hands URLs to the desktop's default handler through GIO, only when they start with one of four
 * schemes, and offers this as the "opener" extension. open_url reads its arguments and refuses a
 * named program. It then goes through open_in_scope, which checks the scope before
 * open_with_desktop_handler starts anything. The two path operations always fail.
 */
#include "shell/extensions/url_opener.hpp"

#include <gio/gio.h>

#include "common/private_files.hpp"
#include "shell/engine_settings.hpp"
#include "shell/extensions/call_args.hpp"

namespace velmor::shell {

namespace {

Status<std::string> open_with_desktop_handler(const std::string& url) {
    // The handler is the user's program (a browser it may start): its files are made with
    // the user's umask, not with the program's own, and it runs without the program's own
    // settings of the web engine, should it be built on the same engine.
    const UserUmask users;
    // The launch context carries the engine-settings exclusion to the started handler; it is
    // released right after the launch call.
    GAppLaunchContext* context = g_app_launch_context_new();
    leave_engine_settings_out(context);
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
    g_object_unref(context);
    if (!launched) {
        // The message is copied before the GError is freed; a failure without a GError gets a
        // generic text.
        std::string text = error != nullptr ? error->message : "failed to open url";
        if (error != nullptr) g_error_free(error);
        return fail(std::move(text));
    }
    return {};
}

}  // namespace

bool opener_scope_allows(std::string_view url) {
    static constexpr std::string_view kScope[] = {"mailto:", "tel:", "http://", "https://"};
    for (std::string_view prefix : kScope) {
        if (url.size() > prefix.size() && g_ascii_strncasecmp(url.data(), prefix.data(), prefix.size()) == 0)
            return true;
    }
    return false;
}

Status<std::string> open_in_scope(const std::string& url) {
    if (!opener_scope_allows(url)) return fail("not allowed to open url " + url);
    return open_with_desktop_handler(url);
}

namespace {

class UrlOpener final : public Extension {
public:
    std::string_view component() const override { return "opener"; }
    void configure(const ExtensionContext&) override {}

    std::vector<ShellOperation> operations() override {
        return {
            {"opener", "open_url", open_url},
            {"opener", "open_path", no_paths},
            {"opener", "reveal_item_in_dir", no_paths},
        };
    }

private:
    static void open_url(CommandCall call) {
        static const nlohmann::json kNone = nlohmann::json::object();
        // Missing or non-object arguments are read as an empty object, so text_field reports the
        // missing "url" rather than failing on the shape.
        const nlohmann::json& args = call.args && call.args->is_object() ? *call.args : kNone;
        auto url = text_field(call, args, "url");
        if (!url) return call.reply.failure(url.error());
        auto with = optional_text_field(call, args, "with");
        if (!with) return call.reply.failure(with.error());
        // Any named program is refused before the URL is even checked.
        if (*with) return call.reply.failure("opening with a named program is not allowed");
        auto opened = open_in_scope(*url);
        if (opened)
            call.reply.success(nullptr);
        else
            call.reply.failure(opened.error());
    }

    // The reply names the operation, e.g. "open_path is not supported: the program opens no local
    // paths".
    static void no_paths(CommandCall call) { call.reply.failure(call.name + " is not supported: the program opens no local paths"); }
};

}  // namespace

std::shared_ptr<Extension> make_url_opener() { return std::make_shared<UrlOpener>(); }

}  // namespace velmor::shell
