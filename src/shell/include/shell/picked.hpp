#pragma once
// Rules of a folder the user picked for the page, free of any window. The engine
// hides links from the page's listings but follows them when the page opens a name
// with create set, so a link inside a picked folder could lead the page out of it.
#include <sys/types.h>

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell {

// The window's commands about the folders picked in it, as pages call them:
//   picked → the number of the folder picked last in this run;
//   links {root, path} → the names of the links in that folder's root/path...;
//   share {root, path, name} → the entry gets the mode of other new files.
inline constexpr std::string_view kFolderPicked = "plugin:folder.picked";
inline constexpr std::string_view kFolderLinks = "plugin:folder.links";
inline constexpr std::string_view kFolderShare = "plugin:folder.share";

// The outcome of a search for links that lead out of a folder.
struct LinkSearch {
    bool cancelled = false;
    bool failed = false;               // a part of the tree could not be read through
    std::optional<std::string> leaving;  // the first such link, relative to the folder
};

// Walks the tree below `root` (absolute, canonical) without following a link and
// finds a link that leads out of it: one whose target is missing or cannot be
// resolved, or resolves outside `root`. Links that stay inside are fine. Folders
// that cannot be opened are passed over: the page cannot open them either.
// `cancel` is checked as it goes.
LinkSearch findLeavingLink(const std::string& root, const std::atomic<bool>& cancel);

// A single name of an entry: not empty, no '/', no NUL, not "." or "..".
bool plainName(std::string_view name);

// The names of the links directly in the folder `root`/`path`..., which is reached
// without following a link (every part of `path` a plain name).
Result<std::vector<std::string>> linkNamesIn(const std::string& root, std::span<const std::string> path);

// Gives the file or folder `name` in `root`/`path`... the mode that `mask` leaves of
// 0666 (a file) or 0777 (a folder), as the system gives new files; follows no link,
// and only regular files and folders are changed.
Result<void> shareEntry(const std::string& root, std::span<const std::string> path, const std::string& name,
                        mode_t mask);

// The process's file mode creation mask, read without changing it.
mode_t currentUmask();

}  // namespace shell
