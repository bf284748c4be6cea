/*
 * Routes a page's command call and works out address origins. routeCall checks access first; names
 * without the plugin prefix go to the app's handler, and prefixed ones are tried in this order:
 * built-in app facts, the window's handler, then the plugin whose name follows the prefix. Any
 * call nothing takes is rejected as not found.
 */
#include "shell/calls.hpp"

#include <nlohmann/json.hpp>

#include "shell/app.hpp"

namespace shell {

std::string notFound(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string originOf(std::string_view address) {
    if (address.starts_with("blob:")) return originOf(address.substr(5));
    const auto colon = address.find(':');
    // A missing or empty scheme, or a scheme holding any other character, gives the opaque origin
    // "null".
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
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // User information before the last '@' is dropped.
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

void routeCall(CommandCall& call, const CallSource& from, const Context& context,
               std::span<const std::unique_ptr<Plugin>> plugins, const CommandHandler& handler,
               const CommandHandler& window) {
    const std::string refusal = "Command " + call.name + " not allowed by ACL";
    // Without an access function every command is refused.
    if (!context.access) return call.responder->reject(refusal);
    if (auto refused = context.access(call.name, from)) return call.responder->reject(*refused);

    if (!call.name.starts_with(kPluginPrefix)) {
        // The handler either takes the whole call or leaves it, responder included.
        if (handler && handler(call)) return;
        if (call.responder) call.responder->reject(notFound(call.name));
        return;
    }
    const std::string* text = call.name == kAppName         ? &context.package.productName
                              : call.name == kAppVersion    ? &context.package.version
                              : call.name == kAppIdentifier ? &context.identifier
                                                            : nullptr;
    // The name, version and identifier are answered as JSON strings.
    if (text) return call.responder->resolve(nlohmann::json(*text).dump());
    if (window && window(call)) return;

    const std::string_view rest = std::string_view(call.name).substr(kPluginPrefix.size());
    // The plugin name ends at the first dot after the prefix.
    const std::string_view pluginName = rest.substr(0, rest.find('.'));
    for (const auto& p : plugins) {
        if (p && p->name() == pluginName) {
            if (p->handle(call)) return;
            // Only the first plugin with that name is asked; if it declines, the call is not
            // found.
            break;
        }
    }
    if (call.responder) call.responder->reject(notFound(call.name));
}

}  // namespace shell
