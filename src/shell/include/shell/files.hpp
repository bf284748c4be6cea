#pragma once
// File rules of the window shell's downloads and folder grants, free of any window.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The file name a download is stored under, taken from the name the page suggested:
// its last path component (either slash counts), control characters replaced by '_'.
// Nothing when no name of a file of its own is left ("", ".", "..").
std::optional<std::string> downloadFileName(std::string_view suggested);

// The first name that `taken` does not report: the name itself, then base " (2)" ext
// up to " (998)", the extension being everything from the last full stop (a leading
// full stop starts no extension). Nothing when all of them are taken.
std::optional<std::string> freeFileName(std::string_view name, const std::function<bool(const std::string&)>& taken);

// Whether `path` is `root` or lies below it; both absolute, canonical ('/'-separated,
// no "." or ".." parts, no trailing slash except for "/" itself).
bool pathWithin(std::string_view root, std::string_view path);

}  // namespace shell
