#include "manifest/manifest.hpp"

#include <cstdio>
#include <cstdlib>

namespace qrn::manifest {

shell::Context build(shell::AssetSet assets) {
    shell::Context c;
    c.package = {std::string(kProductName), std::string(kVersion), std::string(kAuthors), std::string(kDescription),
                 std::string(kPackageName)};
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
    return c;
}

}  // namespace qrn::manifest
