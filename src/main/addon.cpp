/*
 * desktopAddonScript() returns an empty view; it carries no script text.
 */
#include "main/addon.hpp"

namespace qrn {

std::string_view desktopAddonScript() { return {}; }

}  // namespace qrn
