#pragma once
#include <memory>

#include "shell/app.hpp"

namespace qrn {

// The link-opener plugin: opens addresses with the system's default handler.
std::unique_ptr<shell::Plugin> makeLinkOpener();

}  // namespace qrn
