#include "activity/input_hook.hpp"

namespace velmor::activity {

std::string_view HookError::display() const {
    switch (kind) {
        case Kind::NoDisplay: return "no X display";
        case Kind::NoRecordExtension: return "no RECORD extension";
        case Kind::RangeAllocationFailed: return "failed to allocate record range";
        case Kind::CreateContextFailed: return "failed to create record context";
        case Kind::EnableContextFailed: return "failed to enable record context";
        case Kind::WaylandSession: return "Wayland session: X11 sees no input of Wayland windows";
    }
    return "input hook failed";
}

}  // namespace velmor::activity
