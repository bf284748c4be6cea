#include "shell/result.hpp"

namespace shell {

std::string Error::debug() const {
    std::string out = kind;
    out += "(\"";
    for (char c : message) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += "\")";
    return out;
}

}  // namespace shell
