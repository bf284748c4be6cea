#pragma once
// Handing an address to the system's default handler.
#include <optional>
#include <string_view>

namespace shell {

enum class OpenFailure {
    InvalidAddress,  // not an absolute address, or one the opener would take for an option
    NotStarted,      // the desktop's opener could not be started
};

// Starts the desktop's opener for the address, detached, with the address as its one
// argument (no shell in between), and returns at once. Why it failed, or nothing.
std::optional<OpenFailure> openWithDefaultHandler(std::string_view address);

}  // namespace shell
