#include "main/opener.hpp"

#include "main/core/access.hpp"
#include "shell/open.hpp"

namespace qrn {

bool LinkOpener::handle(shell::CommandCall& call) {
    if (call.name != cmd::kOpenUrl) return false;  // reveal and open-path are not built
    openUrlCommand(call, [this](const std::string& a) { return open(a); });
    return true;
}

std::optional<std::string> LinkOpener::open(const std::string& address) {
    return shell::openWithDefaultHandler(address);
}

std::unique_ptr<shell::Plugin> makeLinkOpener() { return std::make_unique<LinkOpener>(); }

}  // namespace qrn
