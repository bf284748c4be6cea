/*
 * Parses a semantic version into SemVer: it splits off the "+" build metadata first, then the "-"
 * pre-release, checks both as dot-separated identifiers, and reads exactly three dot-separated
 * decimal numbers from what is left. Any failure returns an Error of kind "Version".
 */
#include "shell/context.hpp"

#include <charconv>

namespace shell {

namespace {

bool parseNumber(std::string_view s, std::uint64_t& out) {
    // Leading zeros are refused, so "0" passes but "01" does not.
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be digits; a value too large for 64 bits makes ec non-zero.
    return ec == std::errc() && p == s.data() + s.size();
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool validIdentifiers(std::string_view s) {
    if (s.empty()) return false;
    std::size_t run = 0;
    for (char c : s) {
        if (c == '.') {
            // A '.' at the start or right after another '.' would leave an empty identifier.
            if (run == 0) return false;
            run = 0;
        } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-') {
            ++run;
        } else {
            return false;
        }
    }
    return run > 0;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    // Build metadata is split off first, so a '-' inside it never starts a pre-release.
    if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!validIdentifiers(v.build)) return Error{"Version", "invalid build metadata in " + std::string(text)};
        core = core.substr(0, plus);
    }
    // Only the first '-' counts, so "1.0.0-rc-1" keeps "rc-1" as its pre-release.
    if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!validIdentifiers(v.pre)) return Error{"Version", "invalid pre-release in " + std::string(text)};
        core = core.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? core.find('.') : core.size();
        if (dot == std::string_view::npos || !parseNumber(core.substr(0, dot), *parts[i]))
            return Error{"Version", "not a semantic version: " + std::string(text)};
        core = i < 2 ? core.substr(dot + 1) : std::string_view{};
    }
    return v;
}

}  // namespace shell
