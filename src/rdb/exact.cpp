#include "rdb/exact.hpp"

#include <charconv>
#include <cstdint>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "rdb/render.hpp"
#include "rdb/text.hpp"

namespace rdb {

namespace {

using resp::Kind;
using resp::Node;
using resp::Reply;

// Integers a JavaScript number holds exactly.
constexpr std::int64_t kSafeInteger = (std::int64_t{1} << 53);

// A JSON string when the bytes are UTF-8, else {"b64": "…"}. Which one is
// found by a counting scan before anything is written: a JSON attempt that
// failed late would have written (and then dropped) text the envelope's
// size never counted, past the room reserved for it.
template <typename Out>
void append_string(Out& out, std::string_view bytes) {
    ByteCount inside;
    if (append_json_strict(inside, bytes)) {
        out += '"';
        if constexpr (std::is_same_v<Out, ByteCount>) out.append(inside.size(), '"');
        else append_json_strict(out, bytes);
        out += '"';
        return;
    }
    out += R"({"b64":")";
    if constexpr (std::is_same_v<Out, ByteCount>) out.append(base::base64_length(bytes.size()), '=');
    else base::append_base64(out, bytes);
    out += "\"}";
}

// Integers beyond ±2^53 as their decimal text: as a string in the exact
// form, as {"integer": "…"} in the console form, where a string is a bulk
// string.
template <bool Console, typename Out>
void append_integer(Out& out, std::int64_t v) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    const bool safe = v >= -kSafeInteger && v <= kSafeInteger;
    if (!safe) out += Console ? R"({"integer":")" : "\"";
    out.append(digits, static_cast<std::size_t>(end - digits));
    if (!safe) out += Console ? "\"}" : "\"";
}

// A string as {"<tag>": "…"} (or {"<tag>": {"b64": "…"}}).
template <typename Out>
void append_tagged_string(Out& out, std::string_view tag, std::string_view bytes) {
    out += "{\"";
    out += tag;
    out += "\":";
    append_string(out, bytes);
    out += '}';
}

template <bool Console, typename Out>
void append_leaf(Out& out, const Reply& r, const Node& n) {
    switch (n.kind) {
        case Kind::Nil: out += "null"; break;
        case Kind::Integer: append_integer<Console>(out, n.integer()); break;
        case Kind::Boolean: out += n.boolean() ? "true" : "false"; break;
        case Kind::Double:
            out += R"({"double":")";
            append_double(out, n.number());
            out += "\"}";
            break;
        case Kind::BigNumber:
            out += R"({"big":")";
            out += r.text(n);  // digits and a sign only: the reader checked them
            out += "\"}";
            break;
        case Kind::SimpleString:
            if constexpr (Console) append_tagged_string(out, "simple", r.text(n));
            else append_string(out, r.text(n));
            break;
        case Kind::Error:
            if constexpr (Console) append_tagged_string(out, "error", r.text(n));
            else append_string(out, r.text(n));
            break;
        case Kind::Verbatim:
            if constexpr (Console) append_tagged_string(out, "verbatim", r.text(n));
            else append_string(out, r.text(n));
            break;
        default: append_string(out, r.text(n)); break;
    }
}

// How an aggregate opens in JSON; each closes with "]}" when it opened
// with an object, else "]".
template <bool Console>
std::string_view aggregate_opening(Kind kind) {
    if (kind == Kind::Map) return R"({"map":[)";
    if constexpr (Console) {
        if (kind == Kind::Set) return R"({"set":[)";
        if (kind == Kind::Push) return R"({"push":[)";
    }
    return "[";
}

template <bool Console, typename Out>
void write_exact_json(Out& out, const Reply& reply) {
    struct Frame {
        std::uint64_t left;     // children still to write
        bool object;            // closes with "]}" instead of "]"
        bool first = true;
    };
    std::vector<Frame> stack;
    std::size_t i = 0;
    const std::size_t count = reply.nodes().size();
    while (i < count) {
        const Node& n = reply[i];
        if (n.kind == Kind::Attribute) {
            // The described value takes the attribute's place.
            i = reply.attribute_value(i);
            continue;
        }
        if (!stack.empty()) {
            if (!stack.back().first) out += ',';
            stack.back().first = false;
            --stack.back().left;
        }
        if (resp::is_aggregate(n.kind)) {
            const std::string_view opening = aggregate_opening<Console>(n.kind);
            out += opening;
            stack.push_back(Frame{n.children(), opening.size() > 1});
            ++i;
        } else {
            append_leaf<Console>(out, reply, n);
            ++i;
        }
        // Close every aggregate this value completed.
        while (!stack.empty() && stack.back().left == 0) {
            out += stack.back().object ? "]}" : "]";
            stack.pop_back();
        }
    }
}

}  // namespace

namespace {

// The items of a command array, each a string or {"b64": "…"}.
Result<std::vector<std::string>> command_items(nlohmann::json& parsed) {
    if (!parsed.is_array()) return refusal(std::string("invalid type: ") + parsed.type_name() + ", expected an array");
    if (parsed.empty()) return refusal("empty command: the array names no command");
    std::vector<std::string> args;
    args.reserve(parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        auto& v = parsed[i];
        if (v.is_string()) {
            args.push_back(std::move(v.get_ref<std::string&>()));
            continue;
        }
        const auto* b64 = v.is_object() && v.size() == 1 && v.contains("b64") ? &v["b64"] : nullptr;
        auto bytes = b64 && b64->is_string() ? base::from_base64(b64->get_ref<const std::string&>()) : std::nullopt;
        if (!bytes)
            return refusal("invalid item at index " + std::to_string(i) +
                           ": expected a string or {\"b64\": \"…\"} with standard padded base64");
        args.push_back(std::move(*bytes));
    }
    return args;
}

}  // namespace

Result<std::vector<std::string>> parse_exact_command(std::string_view data) {
    nlohmann::json parsed = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (parsed.is_discarded()) return refusal("the command is not JSON text");
    return command_items(parsed);
}

Result<ConsoleCommand> parse_console_command(std::string_view data) {
    nlohmann::json parsed = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (parsed.is_discarded()) return refusal("the command is not JSON text");
    if (!parsed.is_object())
        return refusal(std::string("invalid type: ") + parsed.type_name() + R"(, expected {"command": […]})");
    auto command = parsed.find("command");
    if (command == parsed.end()) return refusal("the console's command has no `command` member");
    auto args = command_items(*command);
    if (!args) return args.error();
    ConsoleCommand out{std::move(*args)};
    if (auto protocol = parsed.find("protocol"); protocol != parsed.end()) {
        if (!protocol->is_number_integer() || (*protocol != 2 && *protocol != 3))
            return refusal("`protocol` must be 2 or 3");
        out.protocol = protocol->get<int>();
    }
    return out;
}

void append_exact_json(std::string& out, const Reply& reply) { write_exact_json<false>(out, reply); }
void append_exact_json(ByteCount& out, const Reply& reply) { write_exact_json<false>(out, reply); }
void append_console_json(std::string& out, const Reply& reply) { write_exact_json<true>(out, reply); }
void append_console_json(ByteCount& out, const Reply& reply) { write_exact_json<true>(out, reply); }

}  // namespace rdb
