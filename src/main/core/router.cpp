#include "router.hpp"

#include <utility>

#include "relay.hpp"

namespace qrn {

namespace {

// Runs on the window thread: compares the name and hands the call on, nothing more.
bool route(shell::CommandCall& call, shell::Runtime& runtime, const std::shared_ptr<const RelayConfig>& config) {
    if (call.name != kRelayCommand) return false;  // exact bytes: no case folding, no trimming
    startRelayTask(std::move(call), runtime, config);
    return true;
}

}  // namespace

shell::CommandHandler commandRouter() {
    return [](shell::CommandCall& call) { return route(call, shell::Runtime::global(), builtInRelayConfig()); };
}

shell::CommandHandler makeCommandRouter(shell::Runtime& runtime, std::shared_ptr<const RelayConfig> config) {
    return [&runtime, config = std::move(config)](shell::CommandCall& call) { return route(call, runtime, config); };
}

}  // namespace qrn
