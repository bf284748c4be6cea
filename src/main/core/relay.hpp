#pragma once
// The relay command dh_fetch: argument decoding, the URL rule, the answer text, and
// the task that ties them to the exchange.
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "exchange.hpp"
#include "shell/command.hpp"
#include "shell/runtime.hpp"

namespace qrn {

inline constexpr std::string_view kRelayCommand = "dh_fetch";

// Decodes the argument object in key order; the first failure gives the text the
// page's promise rejects with.
std::variant<RelayRequest, std::string> decodeRelayRequest(std::string_view argsJson, bool bytesPayload);

// The URL must begin with the service base URL, byte for byte.
bool relayUrlAllowed(std::string_view url, std::string_view serviceBase);

// The answer as one JSON text: {"status":N,"headers":{...},"body":"..."}.
std::string writeRelayAnswer(const RelayResponse& response);

// Appends s as a JSON string with only the escapes JSON requires. Bytes that are not
// UTF-8 become U+FFFD, so the text stays valid JSON whatever a server sent.
void appendJsonString(std::string& out, std::string_view s);

// Starts one dh_fetch call as a task of its own on the run time; it answers through
// the call's responder.
void startRelayTask(shell::CommandCall call, shell::Runtime& runtime, std::shared_ptr<const RelayConfig> config);

}  // namespace qrn
