#pragma once
// The schemes this web engine loads itself (plain C++, so that it can be tested
// without a window).
#include <string_view>

namespace shell {

// True for the schemes the engine loads in a frame; it would hand an address of any
// other scheme to the desktop's handler for it.
bool engineLoadsScheme(std::string_view scheme);

}  // namespace shell
