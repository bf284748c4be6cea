#pragma once
// The program's command handler: takes dh_fetch calls, declines every other name.
#include <memory>

#include "exchange.hpp"
#include "shell/command.hpp"
#include "shell/runtime.hpp"

namespace qrn {

// The router as the program registers it: the program's run time and the built-in
// relay settings.
shell::CommandHandler commandRouter();

// The same router on a given run time and relay settings.
shell::CommandHandler makeCommandRouter(shell::Runtime& runtime, std::shared_ptr<const RelayConfig> config);

}  // namespace qrn
