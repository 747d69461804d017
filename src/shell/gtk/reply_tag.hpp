#pragma once
// How a command's value crosses the WebKit bridge: as one string, "s" and a
// string value as it is, or "j" and the JSON text of any other value.
//
//   "PONG"            → "sPONG"
//   {"code":0,"b":1}  → "j{\"code\":0,\"b\":1}"
//   null              → "jnull"
//
// Objects handed across the process boundary as values lose their member
// order, and a string (the `request` envelope, possibly 100 MB) would
// otherwise be escaped here and parsed again in the page for nothing. A
// string's bytes pass untouched; inside JSON text, bytes that are not UTF-8
// become U+FFFD rather than failing the call. Pure: no GTK, no WebKit.
#include <string>

#include "base/json_args.hpp"

namespace shell::gtk {

// Takes the value: a string's text moves into the tagged text rather than
// being copied beside it.
std::string tag_reply(base::Json value);

}  // namespace shell::gtk
