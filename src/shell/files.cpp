/*
 * Rules for the names and places of downloaded files. downloadFileName turns a page-suggested name
 * into a bare file name of bounded length, freeFileName numbers it until the caller's `taken`
 * check accepts it, and pathWithin checks that a canonical path stays below a root.
 */
#include "shell/files.hpp"

#include <algorithm>

namespace shell {

namespace {

// s cut to at most n bytes, never inside a UTF-8 sequence.
std::string_view cutUtf8(std::string_view s, std::size_t n) {
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

std::string downloadFileName(std::string_view suggested) {
    const size_t slash = suggested.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
    // When the name is only dots and blanks, npos is clamped to the size and the name empties.
    last.remove_prefix(std::min(last.size(), last.find_first_not_of(". \t\n\r\v\f")));
    std::string name(last);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    if (name.empty()) return "Download";
    if (name.size() <= kDownloadNameMax) return name;
    // The extension stays unless it is most of the name.
    const size_t dot = name.rfind('.');
    const std::string_view ext =
        dot != std::string::npos && name.size() - dot <= kDownloadNameMax / 2 ? std::string_view(name).substr(dot) : "";
    return std::string(cutUtf8(std::string_view(name).substr(0, name.size() - ext.size()), kDownloadNameMax - ext.size())) +
           std::string(ext);
}

std::optional<std::string> freeFileName(std::string_view name, const std::function<bool(const std::string&)>& taken) {
    const size_t dot = name.rfind('.');
    // dot > 0 makes ".profile" a base without an extension.
    const bool hasExt = dot != std::string_view::npos && dot > 0;
    const std::string_view base = hasExt ? name.substr(0, dot) : name;
    const std::string_view ext = hasExt ? name.substr(dot) : std::string_view{};
    if (!taken(std::string(name))) return std::string(name);
    // After the bare name, up to 997 numbered names are tried.
    for (int n = 2; n <= 998; ++n) {
        std::string candidate = std::string(base) + " (" + std::to_string(n) + ")" + std::string(ext);
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

bool pathWithin(std::string_view root, std::string_view path) {
    if (root.empty() || path.empty() || root.front() != '/' || path.front() != '/') return false;
    if (path == root) return true;
    // Every absolute path lies below "/".
    if (root == "/") return true;
    // The '/' check keeps "/a/bc" from counting as inside "/a/b".
    return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

}  // namespace shell
