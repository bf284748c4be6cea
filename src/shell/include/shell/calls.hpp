#pragma once
// How the shell routes one page call: access check first, then its own commands
// and its plugins ("plugin:<plugin>.<command>"), then the application's handler.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/access.hpp"
#include "shell/command.hpp"
#include "shell/context.hpp"

namespace shell {

class Plugin;

inline constexpr std::string_view kPluginPrefix = "plugin:";

// The shell's application queries.
inline constexpr std::string_view kAppName = "plugin:app.name";
inline constexpr std::string_view kAppVersion = "plugin:app.version";
inline constexpr std::string_view kAppIdentifier = "plugin:app.identifier";

std::string notFound(std::string_view command);

// Origin of a serialized address: scheme://host[:port] for addresses with an
// authority, the inner address's origin for blob:, "null" for everything else.
std::string originOf(std::string_view address);

// Settles the call or hands it on; without an access rule nothing is granted.
// `window` takes the calling window's own shell commands (its picked folders).
void routeCall(CommandCall& call, const CallSource& from, const Context& context,
               std::span<const std::unique_ptr<Plugin>> plugins, const CommandHandler& handler,
               const CommandHandler& window = {});

}  // namespace shell
