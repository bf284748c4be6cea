#pragma once
// Page-to-host commands as the window shell hands them to the program.
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace shell {

// Settles one page promise. May be used from any thread, at most once; the shell
// delivers the answer on the window thread and drops it if the document is gone.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(std::string jsonAnswer) = 0;  // a JSON text, the promise's value
    virtual void reject(std::string error) = 0;        // the promise rejects with this string
    // As resolve(), and `keep` lives until the answer has been handed to the page or
    // dropped: a sender can count what the answer holds on its way.
    virtual void resolve(std::string jsonAnswer, std::shared_ptr<void> keep) {
        resolve(std::move(jsonAnswer));
        keep.reset();
    }
};

// One call of a host command by a page script.
struct CommandCall {
    std::string name;
    std::string args;           // JSON text of the argument object
    bool bytesPayload = false;  // arguments came as raw bytes instead of a JSON object
    std::unique_ptr<Responder> responder;
};

// The application's command handler. Returns true when it took the call (and moved
// it away); false leaves the call to the shell, which rejects it as not found.
using CommandHandler = std::function<bool(CommandCall& call)>;

}  // namespace shell
