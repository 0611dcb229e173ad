#pragma once
// The global input hook of an X11 desktop, through the RECORD extension (libXtst).
#include <cstdint>
#include <optional>
#include <string>

#include "activity/input_hook.hpp"

namespace velmor::activity {

// The core device event types recorded: key press (2) to pointer motion (6). Tests give a
// range the server refuses, to see a failed record context reported.
struct RecordedEventRange {
    std::uint8_t first = 2;
    std::uint8_t last = 6;
};

// A hook that records the device events of every client of `display_name` ($DISPLAY when
// none is given). It blocks in XRecordEnableContext for as long as the server runs.
InputHook x11_record_hook(std::optional<std::string> display_name = std::nullopt, RecordedEventRange range = {});

// The kind of a core X event given its type byte (the send-event bit ignored); none for
// events that are not keyboard or pointer input. Wheel steps arrive from the server as
// presses and releases of buttons 4 to 7 and count as such.
std::optional<InputEventKind> input_kind_of_core_event(std::uint8_t type);

}  // namespace velmor::activity
