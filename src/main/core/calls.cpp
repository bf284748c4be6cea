/*
 * Routes one page call. The access check comes first, then the shell commands answered here (open
 * URL, app name, version, identifier), and everything else is offered to the application handler.
 * Every refusal goes out through the call's responder as a reject with a text.
 */
#include "main/core/calls.hpp"

#include <nlohmann/json.hpp>

namespace qrn {

namespace {

void openUrl(shell::CommandCall& call, const ShellCommands& sc) {
    const auto args = nlohmann::json::parse(call.args, nullptr, false);
    if (call.bytesPayload || !args.is_object() || !args.contains("url") || !args["url"].is_string()) {
        call.responder->reject("Ungültige Argumente für " + call.name + ": url fehlt");
        return;
    }
    const std::string url = args["url"].get<std::string>();
    if (!inOpenScope(url)) {
        call.responder->reject(openRefusal(url));
        return;
    }
    if (auto err = sc.open ? sc.open(url) : std::optional<std::string>("kein Programm zum Öffnen")) {
        call.responder->reject(*err);
        return;
    }
    call.responder->resolve("null");
}

}  // namespace

void dispatchCall(shell::CommandCall& call, const CallSource& from, std::string_view ownOrigin,
                  const ShellCommands& sc, const shell::CommandHandler& appHandler) {
    if (auto refused = checkAccess(call.name, from, ownOrigin)) {
        call.responder->reject(*refused);
        return;
    }
    if (isShellCommand(call.name)) {
        if (call.name == cmd::kOpenUrl) return openUrl(call, sc);
        const std::string* text = call.name == cmd::kAppName        ? &sc.app.name
                                  : call.name == cmd::kAppVersion    ? &sc.app.version
                                  : call.name == cmd::kAppIdentifier ? &sc.app.identifier
                                                                     : nullptr;
        // The text is resolved as a JSON string, so a name Foo reaches the page as "Foo", quotes
        // included.
        if (text) return call.responder->resolve(nlohmann::json(*text).dump());
        // A shell command that passes the access check but is not handled here is answered as not
        // found.
        return call.responder->reject(notFound(call.name));
    }
    // The handler either takes the whole call or leaves it, responder included, to us.
    if (appHandler && appHandler(call)) return;
    // When there is no application handler, or it declines the call, the call is rejected as not
    // found if a responder is still present.
    if (call.responder) call.responder->reject(notFound(call.name));
}

}  // namespace qrn
