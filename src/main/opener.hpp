#pragma once
#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace qrn {

// The link-opener plugin: opens addresses with the system's default handler. Pages
// reach its open-URL command (limited to the open-URL scope); the navigation policy
// uses `open` directly.
class LinkOpener : public shell::Plugin {
public:
    std::string name() const override { return "opener"; }
    bool handle(shell::CommandCall& call) override;
    std::optional<std::string> open(const std::string& address);
};

std::unique_ptr<shell::Plugin> makeLinkOpener();

}  // namespace qrn
