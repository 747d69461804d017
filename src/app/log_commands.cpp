/*
 * Checks a page's log record one argument at a time and fails on the first bad one, then maps its
 * level to the log's level and writes it under a target built from the location. The registration
 * only wraps log_record in a table entry that ignores the call context.
 */
#include "app/log_commands.hpp"

#include "base/log.hpp"

namespace app {

CommandResult log_record(const Json& args) {
    constexpr std::string_view cmd = "log_record";
    auto level = arg_integer(args, cmd, "level");
    if (!level) return fail(level.error());
    // The range is checked before levels[*level - 1] below indexes the five-entry table: level 3
    // reads index 2, info.
    if (*level < 1 || *level > 5) return argument_error(cmd, "level", "an integer from 1 (trace) to 5 (error)");
    auto message = arg_string(args, cmd, "message");
    if (!message) return fail(message.error());
    auto location = arg_string(args, cmd, "location");
    if (!location) return fail(location.error());
    // The optional members are only type-checked: absent or null passes, and none of them reaches
    // the log.
    if (auto* file = find_member(args, "file"); file && !file->is_null() && !file->is_string())
        return argument_error(cmd, "file", "a string");
    if (auto* line = find_member(args, "line"); line && !line->is_null() && !line->is_number_integer())
        return argument_error(cmd, "line", "an integer");
    if (auto* kv = find_member(args, "keyValues"); kv && !kv->is_null() && !kv->is_object())
        return argument_error(cmd, "keyValues", "an object");
    static constexpr base::LogLevel levels[] = {base::LogLevel::trace, base::LogLevel::debug, base::LogLevel::info,
                                                base::LogLevel::warn, base::LogLevel::error};
    // An empty location gives the target "page"; "btn" gives "page:btn".
    base::log_write(levels[*level - 1], location->empty() ? "page" : "page:" + *location, *message);
    return envelope(nullptr);
}

void add_log_commands(CommandTable& table) {
    table.add("log_record", [](const CallContext&, const Json& args) { return log_record(args); });
}

}  // namespace app
