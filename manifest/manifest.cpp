/*
 * Fills the shell context from the constants compiled in with the header: package data, the parsed
 * version, identifier, icons, assets and own host. It also installs an access check that passes
 * every page call to checkAccess, with the own origin built once from the own host.
 */
#include "manifest.hpp"

#include <cstdio>
#include <cstdlib>

#include "access.hpp"
#include "shell/app.hpp"

namespace qrn::manifest {

shell::Context build(shell::AssetSet assets) {
    shell::Context c;
    c.package = {std::string(kProductName), std::string(kVersion), std::string(kAuthors), std::string(kDescription),
                 std::string(kPackageName)};
    // A version text that does not parse ends the process, after writing the parser's debug text
    // to stderr, instead of returning a context without a version.
    auto version = shell::SemVer::parse(kVersion);
    if (!version) {
        std::fprintf(stderr, "invalid application version: %s\n", version.error().debug().c_str());
        std::abort();
    }
    c.version = std::move(version).value();
    c.identifier = std::string(kIdentifier);
    for (std::string_view icon : kBundleIcons) c.bundleIcons.emplace_back(icon);
    if (const auto png = iconPng(); !png.empty()) c.defaultWindowIcon = shell::WindowIcon{png};
    c.assets = assets;
    c.ownHost = std::string(kOwnHost);
    // The main-window capability: window `main`, the own origin, the main frame.
    c.access = [origin = shell::ownOrigin(kOwnHost)](std::string_view command, const shell::CallSource& from) {
        return qrn::checkAccess(command, from, origin);
    };
    return c;
}

}  // namespace qrn::manifest
