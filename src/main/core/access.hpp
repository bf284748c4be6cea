#pragma once
// Access rules for page calls of host commands, and the open-URL address scope.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qrn {

// Window-shell commands as pages call them. Names that begin with "plugin:" belong
// to the shell; every other name goes to the application's command handler.
namespace cmd {
inline constexpr std::string_view kOpenUrl = "plugin:links.open";
inline constexpr std::string_view kRevealItem = "plugin:links.reveal";
inline constexpr std::string_view kOpenPath = "plugin:links.openPath";
inline constexpr std::string_view kAppName = "plugin:app.name";
inline constexpr std::string_view kAppVersion = "plugin:app.version";
inline constexpr std::string_view kAppIdentifier = "plugin:app.identifier";
}  // namespace cmd

inline constexpr std::string_view kMainWindow = "main";

// Who made a call, as the shell knows it (never as the page claims it).
struct CallSource {
    std::string windowLabel;
    std::string origin;  // serialized origin of the calling document, "null" when opaque
    bool mainFrame = false;
};

// The window-shell commands granted to window `main`.
std::span<const std::string_view> grantedShellCommands();
bool isShellCommand(std::string_view name);

// Nothing when the call may go on; otherwise the refusal text for the page.
// Every command is checked, the application's own commands included.
std::optional<std::string> checkAccess(std::string_view name, const CallSource& from, std::string_view ownOrigin);

std::string notFound(std::string_view name);

// The open-URL scope: "mailto:*", "tel:*", "http://*", "https://*".
bool inOpenScope(std::string_view address);
std::string openRefusal(std::string_view address);

// Origin of a serialized address: scheme://host[:port] for hierarchical addresses,
// the inner address's origin for blob:, "null" for everything else.
std::string originOf(std::string_view address);

}  // namespace qrn
