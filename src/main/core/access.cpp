#include "main/core/access.hpp"

#include <algorithm>
#include <array>

namespace qrn {

namespace {
// What this program's pages and scripts call. A listed command that the shell does
// not implement answers as not found; anything else of the shell is refused.
constexpr std::array<std::string_view, 5> kGranted = {
    cmd::kOpenUrl, cmd::kRevealItem, cmd::kAppName, cmd::kAppVersion, cmd::kAppIdentifier,
};
constexpr std::array<std::string_view, 4> kScope = {"mailto:", "tel:", "http://", "https://"};
}  // namespace

std::span<const std::string_view> grantedShellCommands() { return kGranted; }

bool isShellCommand(std::string_view name) { return name.starts_with("plugin:"); }

std::string notFound(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::optional<std::string> checkAccess(std::string_view name, const CallSource& from, std::string_view ownOrigin) {
    const bool placeOk = from.windowLabel == kMainWindow && from.mainFrame && !ownOrigin.empty() &&
                         from.origin == ownOrigin;
    const bool listed = !isShellCommand(name) || std::ranges::find(kGranted, name) != kGranted.end();
    if (placeOk && listed) return std::nullopt;
    return "Command " + std::string(name) + " not allowed by ACL";
}

bool inOpenScope(std::string_view address) {
    return std::ranges::any_of(kScope, [&](std::string_view p) { return address.starts_with(p); });
}

std::string openRefusal(std::string_view address) {
    return "Not allowed to open url " + std::string(address);
}

std::string originOf(std::string_view address) {
    if (address.starts_with("blob:")) return originOf(address.substr(5));
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return "null";
    std::string scheme(address.substr(0, colon));
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return "null";
    }
    if (scheme == "file" || scheme == "data" || scheme == "about" || scheme == "javascript") return "null";
    std::string_view rest = address.substr(colon + 1);
    if (!rest.starts_with("//")) return "null";
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return "null";
    std::string host(authority);
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Default ports are not part of a serialized origin.
    const auto portAt = host.rfind(':');
    if (portAt != std::string::npos && host.find(']', portAt) == std::string::npos) {
        const std::string port = host.substr(portAt + 1);
        if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443") || port.empty())
            host.erase(portAt);
    }
    return scheme + "://" + host;
}

}  // namespace qrn
