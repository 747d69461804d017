#include "shell/web/bridge_wire.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <unordered_set>
#include <vector>

namespace shell::web {

namespace {

// Walks the text once, outside strings, counting nesting and the members of
// each open object. Returns a failure text, or nothing when the shape is fine
// (or the text isn't JSON at all: the parser says so better).
std::optional<std::string> check_shape(std::string_view text) {
    std::vector<std::size_t> members;  // per open container; only objects are limited
    std::vector<bool> is_object;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '{':
            case '[':
                if (members.size() >= kMaxNesting)
                    return "malformed message: nested deeper than " + std::to_string(kMaxNesting) + " levels";
                members.push_back(0);
                is_object.push_back(c == '{');
                break;
            case '}':
            case ']':
                if (!members.empty()) {
                    members.pop_back();
                    is_object.pop_back();
                }
                break;
            case ',':
                if (!members.empty() && is_object.back() && ++members.back() >= kMaxObjectMembers)
                    return "malformed message: an object with more than " + std::to_string(kMaxObjectMembers) +
                           " members";
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

// The size of a UTF-8 string's JSON text, quotes included, as the JSON
// library writes it: \" \\ \b \f \n \r \t, other control characters as
// \u00xx, every other byte as it is.
std::size_t escaped_size(std::string_view s) {
    static const auto extra = [] {
        std::array<std::uint8_t, 256> t{};
        for (int c = 0; c < 0x20; ++c) t[c] = 5;
        for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) t[c] = 1;
        return t;
    }();
    std::size_t size = s.size() + 2;
    for (unsigned char c : s) size += extra[c];
    return size;
}

// Appends what a stream writes to a string.
class AppendBuffer : public std::streambuf {
public:
    explicit AppendBuffer(std::string& out) : out_(out) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        out_.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) out_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }

private:
    std::string& out_;
};

}  // namespace

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

BridgeCall decode_call(std::string_view text) {
    BridgeCall call;
    call.id = nullptr;
    if (auto bad = check_shape(text)) {
        call.error = std::move(*bad);
        return call;
    }
    // A member given twice is refused rather than settled by whichever copy
    // the parser keeps: a connection description read from an ambiguous
    // message could name another server or password than the sender meant.
    // (Pages can't send such messages; hand-written clients can.)
    std::vector<std::unordered_set<std::string>> keys;  // per open container
    std::optional<std::string> twice;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                keys.emplace_back();
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!keys.empty() && parsed.is_string()) {
                    const auto& key = parsed.get_ref<const std::string&>();
                    if (!keys.back().insert(key).second && !twice) twice = key;
                }
                break;
            default:
                break;
        }
        return true;
    };
    Json msg;
    try {
        msg = Json::parse(text, watch);
    } catch (const Json::exception& e) {
        std::string detail = e.what();
        if (detail.size() > 200) detail = detail.substr(0, 200) + "…";
        call.error = "malformed message: not JSON (" + detail + ")";
        return call;
    }
    if (!msg.is_object()) {
        call.error = "malformed message: expected an object with `id`, `cmd` and `args`";
        return call;
    }
    auto id = msg.find("id");
    if (id == msg.end() || !id->is_number()) {
        call.error = "malformed message: `id` must be a number";
        return call;
    }
    call.id = *id;
    if (twice) {
        call.error = "malformed message: the member `" + *twice + "` is given twice";
        return call;
    }
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
        call.error = "malformed message: `cmd` must be a command name";
        return call;
    }
    call.cmd = cmd->get<std::string>();
    auto args = msg.find("args");
    call.args = (args == msg.end() || args->is_null()) ? Json::object() : std::move(*args);
    return call;
}

std::string encode_result(const Json& id, base::Result<base::Json> result) {
    if (!result) return encode_failure(id, result.error());
    const Json& value = *result;
    const std::string head = R"({"id":)" + dump_json(id) + R"(,"ok":true,"value":)";
    if (!value.is_string()) return head + dump_json(value) + '}';
    // A string (a `request` envelope of up to 256 MiB) is written straight
    // into a message reserved to its size, not copied into an object first
    // and then grown into a string: the message is the one copy made.
    const auto& text = value.get_ref<const std::string&>();
    std::string out;
    out.reserve(head.size() + escaped_size(text) + 1);
    out += head;
    try {
        AppendBuffer buffer(out);
        std::ostream stream(&buffer);
        stream << value;  // compact, as dump_json, but refusing bytes that are not UTF-8
    } catch (const Json::type_error&) {
        return head + dump_json(value) + '}';
    }
    out += '}';
    return out;
}

std::string encode_failure(const Json& id, std::string_view error) {
    Json out = Json::object();
    out["id"] = id;
    out["ok"] = false;
    out["error"] = std::string(error);
    return dump_json(out);
}

std::string encode_event(std::string_view name, const Json& payload) {
    Json out = Json::object();
    out["event"] = std::string(name);
    out["payload"] = payload;
    return dump_json(out);
}

std::string encode_event_text(std::string_view name, std::string_view payload_json) {
    std::string out = R"({"event":)";
    out += dump_json(Json(std::string(name)));
    out += R"(,"payload":)";
    out += payload_json;
    out += '}';
    return out;
}

}  // namespace shell::web
