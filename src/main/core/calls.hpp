#pragma once
// Routing of one page call: access check, the shell's own commands, then the
// application's command handler.
#include <string>
#include <string_view>

#include "main/core/access.hpp"
#include "main/core/navigation.hpp"
#include "shell/command.hpp"

namespace qrn {

struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
};

struct ShellCommands {
    UrlOpener open;  // must not block: it only starts the handler
    AppInfo app;
};

// Settles or hands over the call; its responder is used or moved away in every case.
void dispatchCall(shell::CommandCall& call, const CallSource& from, std::string_view ownOrigin,
                  const ShellCommands& shellCmds, const shell::CommandHandler& appHandler);

}  // namespace qrn
