#pragma once
// The application context: what the window shell builds the application from.
// The program fills it from its compiled-in manifest.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access.hpp"
#include "shell/assets.hpp"
#include "shell/result.hpp"

namespace shell {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // after "-", empty when absent
    std::string build;  // after "+", empty when absent

    static Result<SemVer> parse(std::string_view text);
    bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
    std::string productName;
    std::string version;
    std::string authors;
    std::string description;
    std::string packageName;
};

// An image file (PNG) that windows without an icon of their own show.
struct WindowIcon {
    std::span<const std::uint8_t> png;
};

struct Context {
    PackageInfo package;
    SemVer version;
    std::string identifier;                // reverse-domain; also names the web view's data folder
    std::vector<std::string> bundleIcons;  // build time only
    std::optional<WindowIcon> defaultWindowIcon;
    AssetSet assets;
    // Host of the own origin (<own scheme>://<host>) that serves the assets: the
    // program's to name; "localhost" or a name ending in ".localhost".
    std::string ownHost;
    AccessRule access;  // judges every page call; unset grants nothing
};

}  // namespace shell
