#pragma once
#include "shell/app.hpp"

namespace qrn {

// The setup callback: opens window `main` on the start document.
shell::Result<void> setupStep(shell::App& app);

}  // namespace qrn
