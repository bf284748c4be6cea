#pragma once
// Public root certificates (PEM) built into the program at compile time.
#include <string_view>

namespace qrn {

std::string_view builtInRootCerts();

}  // namespace qrn
