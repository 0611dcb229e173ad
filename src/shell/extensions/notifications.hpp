#pragma once
// The desktop-notification extension, component "notification", over the freedesktop
// Notifications service (org.freedesktop.Notifications on the session bus).
//
//   is_permission_granted                 -> true when a Notifications service is on the
//                                            bus (running or activatable), else false
//   request_permission, permission_state,
//   check_permissions                     -> "granted" or "denied", by the same test
//   notify, show {options: {title, body?, icon?}}
//                                         -> null once the service took the notification
//   get_pending, get_active, list_channels -> [] (the service keeps no such lists for us)
//   batch, cancel, remove_active, create_channel, delete_channel,
//   register_action_types, register_listener -> an error: not supported on this desktop
//
// The icon the page names under the program's scheme ("icons/128x128.png") is sent as
// the notification's image data, drawn from the program's icon. Bus calls run on the
// extension's own thread.
#include <memory>

#include "shell/extensions/extension.hpp"

namespace velmor::shell {

std::shared_ptr<Extension> make_notifications();

}  // namespace velmor::shell
