#pragma once
// Before the window: whether this copy of the program should show one.

#include <optional>
#include <string_view>

namespace lumora::shell {

// The exit status to end with at once, or nothing to go on:
// - with no one to see the window (no visible desktop), 1, after one line on
//   standard error;
// - when another copy of this program runs in the session (a second
//   double-click while the first is starting), 0, after bringing that
//   copy's window to the front.
// `appName` names the program's claim on the session.
std::optional<int> CheckStart(std::string_view appName);

}  // namespace lumora::shell
