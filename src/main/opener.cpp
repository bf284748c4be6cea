#include "main/opener.hpp"

namespace qrn {

namespace {

class LinkOpener : public shell::Plugin {
public:
    std::string name() const override { return "opener"; }
};

}  // namespace

std::unique_ptr<shell::Plugin> makeLinkOpener() { return std::make_unique<LinkOpener>(); }

}  // namespace qrn
