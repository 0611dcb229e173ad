#include "shell/engine_settings.hpp"

#include <cstdlib>
#include <cstring>

namespace velmor::shell {

namespace {

// Measured with one window of the tracker and a work session running (bench/window-memory,
// bench/idle-cpu, bench/run-capture-cycle-bench; the figures are the web process's own memory,
// against 40 MiB for the same screen shown without its script).
constexpr EngineSetting kSettings[] = {
    // The pages are a few flat screens with no 3D or video: drawn without the GL compositor
    // they cost far less while a session runs (a one-second clock redraw). On a machine
    // without a GPU (Mesa's software GL): web processes' memory 295 MiB down to 168, idle CPU
    // 7.2 % of a core down to 3.3, the program's threads 29 down to 12. The view's hardware
    // acceleration setting alone saves the same but keeps GL's threads.
    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
    // Once drawn, the pages run little script: a one-second clock, a call every 15 s, a
    // capture cycle every few minutes. The script engine compiled every function run 500
    // times, mostly the toolkit's rendering code while the screen was first drawn, and kept
    // that code and its data for the page's life: 55.9 MiB down to 50.4, idle CPU alike.
    {"JSC_thresholdForJITAfterWarmUp", "20000"},
    // Its optimising tiers kept more for the few functions that stay hot, and a capture cycle
    // spends its time in native calls: 50.4 MiB down to 49.5, idle CPU and the cycle's own
    // script time alike. (With no compiler at all: 46.4 MiB, but the collector then ran
    // several times a second in an idle window, which took twice the CPU of one signed in.)
    {"JSC_useDFGJIT", "0"},
};

}  // namespace

std::span<const EngineSetting> engine_settings() { return kSettings; }

void apply_engine_settings() {
    for (const EngineSetting& s : kSettings) setenv(s.name, s.value, 0);
}

void leave_engine_settings_out(GAppLaunchContext* context) {
    for (const EngineSetting& s : kSettings) {
        const char* value = std::getenv(s.name);
        if (value != nullptr && std::strcmp(value, s.value) == 0) g_app_launch_context_unsetenv(context, s.name);
    }
}

}  // namespace velmor::shell
