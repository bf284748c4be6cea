/*
 * Decides which schemes the engine loads in a frame itself: the own scheme plus a fixed list;
 * every other scheme counts as unknown.
 */
#include "schemes.hpp"

#include "shell/app.hpp"

namespace shell {

bool engineLoadsScheme(std::string_view scheme) {
    static constexpr std::string_view kLoaded[] = {"http", "https", "blob", "data", "about", "file", "javascript", "qrc"};
    if (scheme == kOwnScheme) return true;
    for (std::string_view s : kLoaded)
        if (scheme == s) return true;
    return false;
}

}  // namespace shell
