#pragma once
// Handing an address to the system's default handler.
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Starts the desktop's opener for the address, detached, with the address as its one
// argument (no shell in between), and returns at once. An error text, or nothing.
std::optional<std::string> openWithDefaultHandler(std::string_view address);

}  // namespace shell
