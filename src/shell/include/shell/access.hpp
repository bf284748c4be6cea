#pragma once
// Access data of page calls: where a call comes from and the rule that judges it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Who made a call, as the shell itself knows it (never as the page claims it).
struct CallSource {
    std::string windowLabel;
    std::string origin;  // serialized origin of the calling document; "null" when opaque
    bool mainFrame = false;
};

// Nothing when the call may go on, otherwise the text the page's promise rejects with.
using AccessRule = std::function<std::optional<std::string>(std::string_view command, const CallSource& from)>;

}  // namespace shell
