#pragma once
// An extension of the shell: a component of operations the page reaches as
// "plugin:<component>|<operation>", each passing the shell's permission check first.
// Built before the application exists; configured from the application context once it
// is built, before the first page can call.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/image.hpp"

namespace velmor::shell {

struct ExtensionContext {
    std::string product_title;  // "Velmor Tracker"
    std::string identifier;     // "com.velmor.tracker.pro"
    std::string version;        // "1.1.0"
    nlohmann::json settings;    // the extension's own settings object; null when it has none
    // The program's icon under a packaging path ("icons/128x128.png"); nullopt for any
    // other path.
    std::function<std::optional<RgbaImage>(std::string_view path)> icon;
};

class Extension {
public:
    virtual ~Extension() = default;
    virtual std::string_view component() const = 0;
    virtual void configure(const ExtensionContext& context) = 0;
    // The operations, each holding the extension alive for as long as the shell keeps it.
    virtual std::vector<ShellOperation> operations() = 0;
};

}  // namespace velmor::shell
