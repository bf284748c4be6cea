#pragma once
// Which navigations window `main` may load itself; outside web addresses go to the
// system's default browser instead.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qrn {

// A navigation target as the URL parser gives it: scheme in lower case without its
// colon, host (lower case, ASCII form, no port) or none, and the serialized address.
struct NavTarget {
    std::string scheme;
    std::optional<std::string> host;
    std::string text;
};

// Opens an address with the system's default handler. Answers an error text or
// nothing; the navigation policy ignores the answer.
using UrlOpener = std::function<std::optional<std::string>(const std::string& address)>;

// "localhost" or a name ending in ".localhost".
bool isOwnHost(std::string_view host);

// A file: address, or one without a host outside the schemes that are always let
// through (blob, data, about, asset, the shell's own).
bool isLocalAddress(const NavTarget& target, std::string_view shellScheme);

// True: the web view loads the address itself. A file: address is never loaded. False: cancelled; for an outside
// http(s) address the opener has been asked to open it.
bool navigationAllowed(const NavTarget& target, std::string_view shellScheme, const UrlOpener& open);

// What window `main` does with one navigation. Local addresses are cancelled in
// every frame. Frames inside a document never send an
// address to the browser: an outside one is only cancelled. Addresses the engine
// cannot load itself would otherwise go to whatever desktop program claims their
// scheme (ssh:, smb:, unknown ones): only mailto: and tel: are opened, through the
// opener, from the main frame; the rest are cancelled.
// engineLoads: whether the web engine loads the target's scheme itself.
bool windowNavigation(const NavTarget& target, bool mainFrame, std::string_view shellScheme, bool engineLoads,
                      const UrlOpener& open);

}  // namespace qrn
