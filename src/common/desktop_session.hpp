#pragma once
// Which kind of desktop the program runs on, as its environment tells.

namespace velmor {

// A Wayland session: WAYLAND_DISPLAY is set, or the session type is wayland and there is no
// X display. An X display may be there all the same (Xwayland), for X11 programs only.
bool wayland_session();

// DISPLAY names an X display (which on a Wayland session is Xwayland's).
bool x_display_named();

}  // namespace velmor
