// libFuzzer target for the RESP reader.
//
// The input is read twice: whole, and in pieces whose size the first byte
// picks. Both readings must agree reply for reply, and every reply must
// render to text that the envelope accepts as UTF-8. Any disagreement traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/reply_envelope.hpp"
#include "rdb/render.hpp"
#include "rdb/resp_reader.hpp"

namespace {

// Everything observable about the replies a reader gives for `input`.
std::vector<std::string> outcomes(std::string_view input, std::size_t piece) {
    resp::Limits limits;
    limits.max_depth = 10000;
    resp::Reader reader(limits);
    std::vector<std::string> seen;
    std::size_t fed = 0;
    for (;;) {
        resp::Reply reply;
        resp::ReadStatus st = reader.next(reply);
        if (st == resp::ReadStatus::Error) {
            seen.push_back("error " + reader.error());
            return seen;
        }
        if (st == resp::ReadStatus::NeedMore) {
            if (fed == input.size()) {
                seen.push_back("need more");
                return seen;
            }
            std::size_t n = piece == 0 ? input.size() - fed : std::min(piece, input.size() - fed);
            reader.feed(input.substr(fed, n));
            fed += n;
            continue;
        }
        std::string text = rdb::render_reply(reply);
        std::string json;
        if (!api::append_json_string(json, text)) __builtin_trap();
        auto err = rdb::first_error(reply);
        auto as_text = rdb::reply_text(reply);
        seen.push_back(text + "|" + (err ? *err : "-") + "|" +
                       (as_text ? (as_text->value_or("nil")) : as_text.error().description));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = data[0] % 17;  // 0: all at once
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (outcomes(input, 0) != outcomes(input, piece == 0 ? 1 : piece)) __builtin_trap();
    return 0;
}
