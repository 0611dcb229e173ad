#pragma once
// The global input hook as the activity listener sees it: something that runs until it
// fails and reports one event kind per input event. The kind is all it reports: no key,
// button or pointer position ever leaves the hook.
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/result.hpp"

namespace velmor::activity {

enum class InputEventKind : std::uint8_t {
    KeyPress,
    KeyRelease,
    ButtonPress,
    ButtonRelease,
    PointerMotion,
    WheelStep,
};

// Why the hook stopped. display() is the short diagnostic text kept as `last_error`.
struct HookError {
    enum class Kind {
        NoDisplay,
        NoRecordExtension,
        RangeAllocationFailed,
        CreateContextFailed,
        EnableContextFailed,
        WaylandSession,
    };
    Kind kind;

    std::string_view display() const;
    friend bool operator==(const HookError&, const HookError&) = default;
};

// Called by the hook on its own thread, once per event.
using InputSink = void (*)(void* context, InputEventKind kind);

// Runs the hook; returns only when it stops (an error), or when it ended normally.
using InputHook = std::function<Status<HookError>(InputSink sink, void* context)>;

}  // namespace velmor::activity
