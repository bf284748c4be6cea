#pragma once
#include <string_view>

namespace qrn {

// The desktop add-on script: runs in the main frame of every document of window
// `main`, before the document's own scripts.
std::string_view desktopAddonScript();

}  // namespace qrn
