#include "main/core/navigation.hpp"

namespace qrn {

bool isOwnHost(std::string_view host) {
    constexpr std::string_view own = "localhost";
    constexpr std::string_view suffix = ".localhost";
    if (host == own) return true;
    return host.size() > own.size() && host.ends_with(suffix);
}

bool navigationAllowed(const NavTarget& t, std::string_view shellScheme, const UrlOpener& open) {
    const std::string_view s = t.scheme;
    if (s == "blob" || s == "data") return true;
    if ((!shellScheme.empty() && s == shellScheme) || s == "asset" || s == "about") return true;
    if (!t.host || t.host->empty()) return true;
    if (isOwnHost(*t.host)) return true;
    if (s == "https" || s == "http") {
        if (open) (void)open(std::string(t.text));  // failures stay unseen; the navigation is cancelled
        return false;
    }
    return true;
}

bool windowNavigation(const NavTarget& t, bool mainFrame, std::string_view shellScheme,
                      const std::function<bool(std::string_view)>& engineLoads, const UrlOpener& open) {
    const UrlOpener none = [](const std::string&) { return std::optional<std::string>{}; };
    if (!navigationAllowed(t, shellScheme, mainFrame ? open : none)) return false;
    if (!engineLoads || engineLoads(t.scheme)) return true;
    if (mainFrame && (t.scheme == "mailto" || t.scheme == "tel") && open) (void)open(t.text);
    return false;
}

}  // namespace qrn
