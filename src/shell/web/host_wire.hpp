#pragma once
// The host document's messages on its WebSocket ("/host"), as text:
//   core → host  {"kind":"views","views":[{"label","address","visible"}…],"front":L|null,"raised":N}
//                 the whole view list after every change (see view_list.hpp
//                 for `front` and `raised`)
//   core → host  {"kind":"open","address":"https://…"}
//                 an external link, opened in the user's browser
//   host → core  {"kind":"loaded","label":L}
//                 a web view's page finished loading
//   host → core  {"kind":"size","width":W,"height":H}
//                 the viewport in CSS pixels, on connecting and on resizing
// Pure: no sockets here, so the format is testable as a table of cases.
#include <string>
#include <string_view>
#include <variant>

#include "shell/web/view_list.hpp"

namespace shell::web {

struct HostLoaded {
    std::string label;
};

struct HostSize {
    double width = 0;
    double height = 0;
};

// What the host document said; std::monostate for anything to ignore.
using HostMessage = std::variant<std::monostate, HostLoaded, HostSize>;

// A host document speaks only after it passed the token check, so a message
// that doesn't fit is ignored rather than answered: not JSON, no string
// `kind`, an unknown kind, a `loaded` without a string label, a size that
// isn't two numbers strictly between 0 and 100000.
HostMessage decode_host_message(std::string_view text);

std::string encode_views(const ViewList& views);
std::string encode_open(std::string_view address);

}  // namespace shell::web
