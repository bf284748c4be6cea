/*
 * A plugin named "opener" that serves only the open-URL command and maps failures of the system's
 * default handler to readable texts.
 */
#include "opener.hpp"

#include "access.hpp"
#include "shell/open.hpp"

namespace qrn {

bool LinkOpener::handle(shell::CommandCall& call) {
    // Answering false leaves other names to the rest of the routing.
    if (call.name != cmd::kOpenUrl) return false;  // reveal and open-path are not built
    openUrlCommand(call, [this](const std::string& a) { return open(a); });
    return true;
}

std::optional<std::string> LinkOpener::open(const std::string& address) {
    const auto failure = shell::openWithDefaultHandler(address);
    if (!failure) return std::nullopt;
    // An invalid address and a handler that could not start get different texts.
    if (*failure == shell::OpenFailure::InvalidAddress) return "Ungültige Adresse: " + address;
    return "Das Standardprogramm für " + address + " konnte nicht gestartet werden";
}

std::unique_ptr<shell::Plugin> makeLinkOpener() { return std::make_unique<LinkOpener>(); }

}  // namespace qrn
