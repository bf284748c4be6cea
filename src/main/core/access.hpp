#pragma once
// The main-window capability (which page calls are granted) and the open-URL command
// with its address scope.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "navigation.hpp"
#include "shell/access.hpp"
#include "shell/command.hpp"

namespace qrn {

// Link-opener commands as pages call them.
namespace cmd {
inline constexpr std::string_view kOpenUrl = "plugin:opener.openUrl";
inline constexpr std::string_view kReveal = "plugin:opener.reveal";
inline constexpr std::string_view kOpenPath = "plugin:opener.openPath";  // never granted
}  // namespace cmd

inline constexpr std::string_view kMainWindow = "main";

// The window-shell commands granted to window `main`.
std::span<const std::string_view> grantedShellCommands();

// Nothing when the call may go on; otherwise "Command <name> not allowed by ACL".
// Every command is checked, the application's own commands included: a call counts
// only from the main frame of window `main` on the program's own origin.
std::optional<std::string> checkAccess(std::string_view name, const shell::CallSource& from,
                                       std::string_view ownOrigin);

// The open-URL scope: "mailto:*", "tel:*", "http://*", "https://*".
bool inOpenScope(std::string_view address);
std::string openRefusal(std::string_view address);

// The open-URL command: {url} in scope goes to the opener, which must not block.
void openUrlCommand(shell::CommandCall& call, const UrlOpener& open);

}  // namespace qrn
