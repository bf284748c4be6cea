#include "shell/files.hpp"

namespace shell {

std::optional<std::string> downloadFileName(std::string_view suggested) {
    const size_t slash = suggested.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

std::optional<std::string> freeFileName(std::string_view name, const std::function<bool(const std::string&)>& taken) {
    const size_t dot = name.rfind('.');
    const bool hasExt = dot != std::string_view::npos && dot > 0;
    const std::string_view base = hasExt ? name.substr(0, dot) : name;
    const std::string_view ext = hasExt ? name.substr(dot) : std::string_view{};
    if (!taken(std::string(name))) return std::string(name);
    for (int n = 2; n <= 998; ++n) {
        std::string candidate = std::string(base) + " (" + std::to_string(n) + ")" + std::string(ext);
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

bool pathWithin(std::string_view root, std::string_view path) {
    if (root.empty() || path.empty() || root.front() != '/' || path.front() != '/') return false;
    if (path == root) return true;
    if (root == "/") return true;
    return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

}  // namespace shell
