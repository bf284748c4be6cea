/*
 * Decides which page calls may go on, and carries out the open-URL command. checkAccess refuses
 * any call that does not come from the main frame of window main on the given own origin, and lets
 * plugin-prefixed names through only when kGranted lists them. openUrlCommand checks its JSON
 * argument, tests the address against the scheme prefixes in kScope, and then hands it to the
 * opener.
 */
#include "access.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "shell/calls.hpp"
#include "shell/picked.hpp"

namespace qrn {

namespace {
// What this program's pages and scripts call. A listed command that the shell does
// not implement answers as not found; any other shell command is refused.
constexpr std::array<std::string_view, 8> kGranted = {
    cmd::kOpenUrl,       cmd::kReveal,         shell::kAppName,     shell::kAppVersion,
    shell::kAppIdentifier, shell::kFolderPicked, shell::kFolderLinks, shell::kFolderShare,
};
constexpr std::array<std::string_view, 4> kScope = {"mailto:", "tel:", "http://", "https://"};
}  // namespace

std::span<const std::string_view> grantedShellCommands() { return kGranted; }

std::optional<std::string> checkAccess(std::string_view name, const shell::CallSource& from,
                                       std::string_view ownOrigin) {
    // An empty own origin fails every call, even one whose reported origin is also empty.
    const bool placeOk = from.windowLabel == kMainWindow && from.mainFrame && !ownOrigin.empty() &&
                         from.origin == ownOrigin;
    // Names without the plugin prefix pass this part and rest on the place check alone.
    const bool listed = !name.starts_with(shell::kPluginPrefix) || std::ranges::find(kGranted, name) != kGranted.end();
    if (placeOk && listed) return std::nullopt;
    return "Command " + std::string(name) + " not allowed by ACL";
}

bool inOpenScope(std::string_view address) {
    return std::ranges::any_of(kScope, [&](std::string_view p) { return address.starts_with(p); });
}

std::string openRefusal(std::string_view address) { return "Not allowed to open url " + std::string(address); }

void openUrlCommand(shell::CommandCall& call, const UrlOpener& open) {
    const auto args = nlohmann::json::parse(call.args, nullptr, false);
    if (call.bytesPayload || !args.is_object() || !args.contains("url") || !args["url"].is_string())
        return call.responder->reject("Ungültige Argumente für " + call.name + ": url fehlt");
    const std::string url = args["url"].get<std::string>();
    if (!inOpenScope(url)) return call.responder->reject(openRefusal(url));
    if (auto err = open ? open(url) : std::optional<std::string>("Kein Programm zum Öffnen von Adressen"))
        return call.responder->reject(*err);
    call.responder->resolve("null");
}

}  // namespace qrn
