#pragma once
// The web engine's settings that the program gives itself through the environment, which its
// web processes inherit: each is set only where the user has not set it, and what the program
// starts for the user (a browser opening a link) goes without the ones it set.
#include <gio/gio.h>

#include <span>

namespace velmor::shell {

struct EngineSetting {
    const char* name;
    const char* value;
};

std::span<const EngineSetting> engine_settings();

// Before GTK, WebKit or any thread of this process starts: they read the environment once.
void apply_engine_settings();

// Takes out of what `context` launches every setting that holds the program's own value.
void leave_engine_settings_out(GAppLaunchContext* context);

}  // namespace velmor::shell
