#pragma once
// The served web application, compiled in at build time (see tools/embed-assets.mjs).
#include "shell/assets.hpp"

namespace qrn {

shell::AssetSet embeddedAssets();

}  // namespace qrn
