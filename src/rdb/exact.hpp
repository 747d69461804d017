#pragma once
// The exact form of commands and replies: every key, field and value as its
// very bytes, whatever they are. The text form ("/cmd") turns a reply into
// lines, which loses the difference between an empty element and a missing
// one, splits elements that hold a line break, and replaces bytes that are
// not UTF-8; the exact form loses nothing. See exact.md beside this file.
//
// Command: the JSON text of a non-empty array whose items are strings (sent
// as their UTF-8 bytes) or {"b64": "…"} (sent as exactly those bytes):
//
//   ["del", {"b64": "/w=="}]          →   DEL "\xff"
//
// Reply, as JSON text:
//   simple, bulk and verbatim strings   "text" when valid UTF-8, else {"b64": "…"}
//   integers                            numbers; beyond ±2^53 decimal text ("9007199254740993")
//   nil                                 null
//   arrays, sets, pushes                arrays
//   maps                                {"map": [key, value, key, value, …]}
//   booleans                            true / false
//   doubles                             {"double": "1.5"} ("inf", "-inf", "NaN" included)
//   big numbers                         {"big": "-12345678901234567890"}
//   attributes                          left out: only the value they describe
//
//   *2\r\n$1\r\n0\r\n*2\r\n$0\r\n\r\n$1\r\n\xff\r\n   →   ["0",["",{"b64":"/w=="}]]
#include <string>
#include <string_view>
#include <vector>

#include "rdb/error.hpp"
#include "rdb/resp_reply.hpp"
#include "rdb/text.hpp"

namespace rdb {

// The command's arguments as bytes. Refuses anything but the forms above,
// naming the index of the item that is wrong.
Result<std::vector<std::string>> parse_exact_command(std::string_view data);

// Appends the reply's exact JSON form. Walks the reply on an explicit stack,
// so any depth is fine. Errors are written as strings: callers refuse a reply
// that holds one before rendering it. Into a ByteCount, the size that form
// takes.
void append_exact_json(std::string& out, const resp::Reply& reply);
void append_exact_json(ByteCount& out, const resp::Reply& reply);

// The console's form: what the exact form says, plus what a terminal shows
// differently. A simple string is {"simple": "OK"} (a bulk string "OK" stays
// "OK"), an error reply at any depth is {"error": "ERR …"} instead of failing
// the request, a verbatim string {"verbatim": "…"}, sets and pushes are
// {"set": […]} and {"push": […]}, and an integer beyond ±2^53 is
// {"integer": "9007199254740993"}. Strings inside the tags take the string
// forms above ("…" or {"b64": "…"}).
void append_console_json(std::string& out, const resp::Reply& reply);
void append_console_json(ByteCount& out, const resp::Reply& reply);

// The console's command: {"command": [items as above], "protocol": 2 or 3},
// `protocol` optional (2). With 3 the connection says HELLO 3 before the
// command, so the reply comes in RESP3.
struct ConsoleCommand {
    std::vector<std::string> args;
    int protocol = 2;
};
Result<ConsoleCommand> parse_console_command(std::string_view data);

}  // namespace rdb
