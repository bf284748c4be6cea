#include "shell/result.hpp"

namespace shell {

std::string Error::debug() const {
    std::string out = kind;
    out += "(\"";
    // One line, quotes and backslashes escaped, as a debug description reads.
    for (char c : message) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
    }
    out += "\")";
    return out;
}

}  // namespace shell
