#pragma once
// File rules of the window shell's downloads and folder grants, free of any window.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The engine writes a download into "<name>.download" first.
inline constexpr std::string_view kPartialSuffix = ".download";
// Longest name a download is stored under: numbered (" (998)") and with the engine's
// suffix it still fits the file system's 255 bytes.
inline constexpr std::size_t kDownloadNameMax = 255 - kPartialSuffix.size() - std::string_view(" (998)").size();

// The file name a download is stored under, taken from the name the page suggested:
// its last path component (either slash counts), without leading full stops and
// blanks (no hidden files, such as a ".profile" in a download folder that is the
// home folder), control characters replaced by '_', "Download" when nothing is left,
// and cut before the extension, on a character boundary, to kDownloadNameMax bytes.
std::string downloadFileName(std::string_view suggested);

// The first name that `taken` does not report: the name itself, then base " (2)" ext
// up to " (998)", the extension being everything from the last full stop (a leading
// full stop starts no extension). Nothing when all of them are taken.
std::optional<std::string> freeFileName(std::string_view name, const std::function<bool(const std::string&)>& taken);

// Whether `path` is `root` or lies below it; both absolute, canonical ('/'-separated,
// no "." or ".." parts, no trailing slash except for "/" itself).
bool pathWithin(std::string_view root, std::string_view path);

}  // namespace shell
