#include "navigation.hpp"

namespace qrn {

bool isOwnHost(std::string_view host) {
    constexpr std::string_view own = "localhost";
    constexpr std::string_view suffix = ".localhost";
    if (host == own) return true;
    return host.size() > own.size() && host.ends_with(suffix);
}

namespace {

bool alwaysThrough(std::string_view s, std::string_view shellScheme) {
    return s == "blob" || s == "data" || (!shellScheme.empty() && s == shellScheme) || s == "asset" || s == "about";
}

bool hostless(const NavTarget& t) { return !t.host || t.host->empty(); }

}  // namespace

bool isLocalAddress(const NavTarget& t, std::string_view shellScheme) {
    if (alwaysThrough(t.scheme, shellScheme)) return false;
    return t.scheme == "file" || hostless(t);
}

bool navigationAllowed(const NavTarget& t, std::string_view shellScheme, const UrlOpener& open) {
    const std::string_view s = t.scheme;
    if (alwaysThrough(s, shellScheme)) return true;
    // A file: address on a named host is still a local one (a share of the desktop).
    if (s == "file") return false;
    if (hostless(t)) return true;
    if (isOwnHost(*t.host)) return true;
    if (s == "https" || s == "http") {
        if (open) (void)open(std::string(t.text));  // failures stay unseen; the navigation is cancelled
        return false;
    }
    return true;
}

bool windowNavigation(const NavTarget& t, bool mainFrame, std::string_view shellScheme, bool engineLoads,
                      const UrlOpener& open) {
    const UrlOpener none = [](const std::string&) { return std::optional<std::string>{}; };
    if (!navigationAllowed(t, shellScheme, mainFrame ? open : none)) return false;
    // Whatever starts it, the window never loads a local address (file:, qrc: and
    // any other address without a host) in place of the own origin.
    if (engineLoads && !isLocalAddress(t, shellScheme)) return true;
    if (mainFrame && (t.scheme == "mailto" || t.scheme == "tel") && open) (void)open(t.text);
    return false;
}

}  // namespace qrn
