#include "main/program.hpp"

#include <memory>

#include "auth/service.hpp"
#include "config/page_files.hpp"
#include "config/permissions.hpp"
#include "main/dispatch.hpp"
#include "main/setup.hpp"

namespace velmor::app {

shell::AppConfig program_config(const config::AppContext& context, std::vector<shell::ShellOperation> extensions) {
    shell::AppConfig cfg;
    cfg.identifier = context.identifier;
    cfg.title = context.product_title;
    cfg.window = context.window.options;
    cfg.pages = config::embedded_page_files(context.content_security_policy);
    // The service the sign-in commands may send tokens to is the one built in, handed to
    // them through the shared state before any command can run.
    cfg.setup = [service = auth::ServiceBases{context.web_base, context.api_base}](shell::ShellHandle& handle) {
        handle.state().manage(std::make_shared<auth::ServiceBases>(service));
        return setup_app(handle);
    };
    cfg.commands = [](shell::CommandCall call) { return dispatch_command(std::move(call)); };
    cfg.permission_check = [](std::string_view component, std::string_view operation, const std::string& label,
                              bool from_page_files) {
        return config::is_granted(component, operation, label, from_page_files);
    };
    cfg.operations = std::move(extensions);
    cfg.window_icon = shell::RgbaImage{32, 32, context.default_window_icon};
    return cfg;
}

}  // namespace velmor::app
