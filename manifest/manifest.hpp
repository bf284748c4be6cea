#pragma once
// The application's own settings, compiled into the program.
#include <span>
#include <string_view>

#include "shell/context.hpp"

namespace qrn::manifest {

inline constexpr std::string_view kProductName = "Quarnelo";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "de.zelvora.quarnelo";
inline constexpr std::string_view kAuthors = "ZELVORA";
inline constexpr std::string_view kDescription = "Ombrel App \u2013 ZELVORA";
inline constexpr std::string_view kPackageName = "ombrel-app";
inline constexpr std::string_view kBundleIcons[] = {"icons/icon.ico", "icons/icon.png"};
// The host of the origin the studio is served from.
inline constexpr std::string_view kOwnHost = "quarnelo.localhost";

// icons/icon.png as compiled in; empty when the build carries no icon.
std::span<const std::uint8_t> iconPng();

// Builds the application context around the embedded asset set. A version text
// that does not parse ends the process.
shell::Context build(shell::AssetSet assets);

}  // namespace qrn::manifest
