/*
 * Handles the dh_fetch command: it turns the page's JSON arguments into a RelayRequest, refuses
 * any URL outside the service base, hands the request to an exchange loop and writes the outcome
 * back as one JSON text. A call is spawned as a task by startRelayTask, decoded and checked in
 * relayTask, and exchanged on the loop's own thread. Its outcome then comes back through a second
 * spawned job, which encodes the answer and resolves the responder. Each failure becomes the text
 * the page's promise rejects with, except running out of memory, which ends the process.
 */
#include "relay.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

namespace qrn {

namespace {

using nlohmann::json;

// Produces, for example, "invalid args `url` for command `dh_fetch`: " followed by the reason.
std::string argError(std::string_view key, std::string_view reason) {
    std::string s = "invalid args `";
    s += key;
    s += "` for command `";
    s += kRelayCommand;
    s += "`: ";
    s += reason;
    return s;
}

std::string missingKey(std::string_view key) {
    return argError(key, std::string("command ") + std::string(kRelayCommand) + " missing required key " + std::string(key));
}

// How the received value is named in an "invalid type" reason.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        // The received string is quoted through appendJsonString, so control characters and
        // invalid bytes show up escaped or as U+FFFD in the message.
        case json::value_t::string: {
            std::string s = "string ";
            appendJsonString(s, v.get_ref<const std::string&>());
            return s;
        }
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

std::string wrongType(std::string_view key, const json& v, std::string_view expected) {
    return argError(key, "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// Writes the three-byte UTF-8 form, so it fits code points from 0x800 to 0xFFFF; for 0xFFFD it
// gives the bytes EF BF BD.
void appendCodepoint(std::string& out, unsigned cp) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// Length of the valid UTF-8 sequence at s[i], or 0 when there is none.
size_t utf8Length(std::string_view s, size_t i) {
    const unsigned char c = s[i];
    size_t len;
    // Lead bytes 0xC0, 0xC1, 0xF5 and above, and continuation bytes (0x80 to 0xBF) cannot start a
    // sequence, so they give 0.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    else return 0;
    // A sequence cut off by the end of the text gives 0, so each of its bytes is replaced on its
    // own.
    if (i + len > s.size()) return 0;
    return isValidUtf8(s.substr(i, len)) ? len : 0;
}

// The UTF-16 code unit of a \uXXXX escape at text[i], if there is one.
std::optional<unsigned> escapedUnit(std::string_view text, size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        // Upper-case digits are folded first, so 'A' and 'a' both give 10.
        const int d = std::isdigit(static_cast<unsigned char>(text[k])) ? text[k] - '0'
                      : std::isxdigit(static_cast<unsigned char>(text[k]))
                          ? std::tolower(static_cast<unsigned char>(text[k])) - 'a' + 10
                          : -1;
        if (d < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(d);
    }
    return unit;
}

// Why the argument text could not be read. JSON escapes each UTF-16 code unit of a
// page string, so half of a surrogate pair arrives as a lone \uD800-\uDFFF escape,
// which no UTF-8 text can carry.
std::string unreadableArgs(std::string_view text) {
    // Escapes are only examined inside JSON strings; a quote outside a string opens one.
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!inString) {
            inString = text[i] == '"';
        } else if (text[i] == '"') {
            inString = false;
        } else if (text[i] == '\\') {
            auto unit = escapedUnit(text, i);
            if (!unit) {
                // Skipping the escaped character keeps an escaped quote from being taken as the
                // end of the string.
                ++i;  // a two-character escape
                continue;
            }
            auto next = escapedUnit(text, i + 6);
            const bool high = *unit >= 0xD800 && *unit <= 0xDBFF, low = *unit >= 0xDC00 && *unit <= 0xDFFF;
            const bool paired = high && next && *next >= 0xDC00 && *next <= 0xDFFF;
            if (low || (high && !paired)) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04X", *unit);
                return std::string("ungültige Anfrage: ein Text enthält eine halbe UTF-16-Ersatzfolge (U+") + hex +
                       " ohne ihr Gegenstück), die sich nicht als UTF-8 senden lässt";
            }
            // Moves past both six-character escapes of a pair (12, less the loop's own step), or
            // past the one escape (6, less 1).
            i += paired ? 11 : 5;
        }
    }
    // No lone surrogate was found, so only the general reason is given.
    return "ungültige Anfrage: die Argumente sind kein lesbares JSON";
}

void relayTask(shell::CommandCall& call, shell::Runtime& runtime, const std::shared_ptr<const RelayConfig>& config) {
    auto decoded = decodeRelayRequest(call.args, call.bytesPayload);
    if (auto* err = std::get_if<std::string>(&decoded)) {
        call.responder->reject(std::move(*err));
        return;
    }
    RelayRequest request = std::move(std::get<RelayRequest>(decoded));
    // Checked after decoding, so a malformed call is reported as such before the URL rule applies.
    if (!relayUrlAllowed(request.url, config->serviceBase)) {
        call.responder->reject("nicht erlaubt");
        return;
    }
    // The exchange runs on the relay's I/O thread, where a slow service holds a
    // connection but no thread; its outcome is answered on a worker, where the
    // body is encoded, and no worker waits in between.
    auto responder = std::shared_ptr<shell::Responder>(std::move(call.responder));
    // A loop set in the config is used in place of the shared one.
    ExchangeLoop& loop = config->loop ? *config->loop : ExchangeLoop::shared();
    loop.start(
        std::move(request), config->exchange, [spawn = runtime.spawner(), responder](RawOutcome raw) mutable {
            spawn(shell::Job([responder, raw = std::move(raw)]() mutable {
                try {
                    // The answer's bytes stay in the budget until the window has handed
                    // the page its answer, with every copy made on the way; each copy
                    // goes as soon as the next one is made.
                    BudgetShare share;
                    // The budget share is taken out before raw is moved into encodeOutcome, so it
                    // survives the encoding and goes to the responder with the answer.
                    if (auto* a = std::get_if<RawAnswer>(&raw)) share = std::move(a->share);
                    std::string answer;
                    {
                        // The block ends the outcome before resolve, so the decoded outcome and
                        // the encoded answer are held together only while the answer is being
                        // written.
                        ExchangeOutcome outcome = encodeOutcome(std::move(raw));
                        if (auto* e = std::get_if<std::string>(&outcome)) {
                            responder->reject(std::move(*e));
                            return;
                        }
                        answer = writeRelayAnswer(std::get<RelayResponse>(outcome));
                    }
                    responder->resolve(std::move(answer), std::make_shared<BudgetShare>(std::move(share)));
                } catch (const std::bad_alloc&) {
                    std::fputs("quarnelo: out of memory while answering dh_fetch\n", stderr);
                    std::abort();
                }
            }));
        });
}

}  // namespace

std::variant<RelayRequest, std::string> decodeRelayRequest(std::string_view argsJson, bool bytesPayload) {
    // A bytes payload is refused before any parsing, and the error names the url key.
    if (bytesPayload) {
        return argError("url", std::string("command ") + std::string(kRelayCommand) +
                                   " expected a value for key url but the IPC call used a bytes payload");
    }
    // Parsing without exceptions: a malformed text comes back discarded and is explained by
    // unreadableArgs.
    json args = json::parse(argsJson, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return unreadableArgs(argsJson);
    // An array or a number at the top level thus gives "missing required key url" and not a type
    // error.
    if (!args.is_object()) args = json::object();  // nothing to read a key from

    RelayRequest req;
    auto url = args.find("url");
    // Keys are checked in the order url, method, body, headers; the first failure is the one
    // reported.
    if (url == args.end()) return missingKey("url");
    if (!url->is_string()) return wrongType("url", *url, "a string");
    req.url = url->get<std::string>();

    auto method = args.find("method");
    if (method == args.end()) return missingKey("method");
    if (!method->is_string()) return wrongType("method", *method, "a string");
    req.method = method->get<std::string>();

    // A missing or null body leaves the request without one.
    if (auto body = args.find("body"); body != args.end() && !body->is_null()) {
        if (!body->is_string()) return wrongType("body", *body, "a string");
        req.body = body->get<std::string>();
    }

    if (auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
        if (!headers->is_object()) return wrongType("headers", *headers, "a map");
        HeaderMap map;
        for (auto it = headers->begin(); it != headers->end(); ++it) {
            // Each header value must be a string; {"a":1} reports "invalid type: integer `1`,
            // expected a string" under the key headers.
            if (!it.value().is_string()) return wrongType("headers", it.value(), "a string");
            map.emplace(it.key(), it.value().get<std::string>());
        }
        req.headers = std::move(map);
    }
    return req;
}

bool relayUrlAllowed(std::string_view url, std::string_view serviceBase) {
    return url.size() >= serviceBase.size() && url.substr(0, serviceBase.size()) == serviceBase;
}

void appendJsonString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < s.size();) {
        // Runs of plain characters (all of a Base64 body) are copied in one piece.
        size_t run = i;
        // Stops at control characters, non-ASCII bytes, quotes and backslashes; everything else is
        // copied as one block.
        while (run < s.size()) {
            const unsigned char p = s[run];
            if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\') break;
            ++run;
        }
        if (run > i) {
            out.append(s.substr(i, run - i));
            i = run;
            continue;
        }
        const unsigned char c = s[i];
        // A valid multi-byte sequence is copied whole; otherwise only the one byte becomes U+FFFD
        // and the scan goes on at the next byte.
        if (c >= 0x80) {
            if (size_t len = utf8Length(s, i)) {
                out.append(s.substr(i, len));
                i += len;
            } else {
                appendCodepoint(out, 0xFFFD);
                ++i;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

std::string writeRelayAnswer(const RelayResponse& response) {
    std::string out;
    // Reserves the body size plus 64 bytes for each header and 64 for the fixed parts, so most
    // answers need no growth while being written.
    out.reserve(response.body.size() + 64 * (response.headers.size() + 1));
    out += "{\"status\":";
    out += std::to_string(response.status);
    out += ",\"headers\":{";
    bool first = true;
    // Headers are written in the map's own iteration order, with a comma before every one but the
    // first.
    for (const auto& [name, value] : response.headers) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, name);
        out += ':';
        appendJsonString(out, value);
    }
    out += "},\"body\":";
    appendJsonString(out, response.body);
    out += '}';
    return out;
}

void startRelayTask(shell::CommandCall call, shell::Runtime& runtime, std::shared_ptr<const RelayConfig> config) {
    // The runtime is captured by reference, so it has to outlive the job.
    runtime.spawn(shell::Job([call = std::move(call), &runtime, config = std::move(config)]() mutable {
        // Nothing may leave the task: a failure becomes the page's rejection text.
        try {
            relayTask(call, runtime, config);
        } catch (const std::bad_alloc&) {
            std::fputs("quarnelo: out of memory in dh_fetch\n", stderr);
            std::abort();
        } catch (const std::exception& e) {
            // relayTask may already have moved the responder out of the call; then there is
            // nothing left here to reject through.
            if (call.responder) call.responder->reject(std::string("Interner Fehler der Weiterleitung: ") + e.what());
        }
    }));
}

}  // namespace qrn
