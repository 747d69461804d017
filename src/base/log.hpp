#pragma once
// The program's diagnostic log: every record, of every level, goes to three
// targets in this order: standard output, "<product>.log" and "logs.log" in
// the log folder ($XDG_DATA_HOME/org.keyvale.app/logs). Both files get the
// same lines, one line per record:
//
//   [2026-12-15][03:31:15][page:App.vue][WARN] install failed
//
// date and time in UTC, then the record's target (the module or source that
// wrote it) and its level name: ERROR, WARN, INFO, DEBUG or TRACE.
//
// Size rule: when the log opens, a file larger than 40000 bytes is deleted
// and begun afresh; a file of 40000 bytes or less is appended to. The size is
// not checked again while the program runs.
//
// Records may come from any thread; one lock is held while a record goes to
// all three targets, so lines are whole and both files keep the same order.
// A record that cannot be written is dropped. No record may hold a command's
// arguments: the connection descriptions in them carry passwords.
//
// Several copies of the program may share the folder (the desktop window and
// a browser mode started beside it). Only a copy that is alone with the files
// applies the size rule; the others append, so no copy ever deletes a file
// another one is writing to.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace base {

enum class LogLevel { trace, debug, info, warn, error };

inline constexpr std::uintmax_t kLogSizeLimit = 40000;

struct LogOptions {
    std::filesystem::path folder;  // created with its parents when missing
    std::string main_name;         // base name of the first file ("Keyvale")
    bool to_stdout = true;
};

// The log folder under the per-user data folder.
std::filesystem::path default_log_folder();

// Opens the three targets and makes them the process's log, replacing any
// log opened before. The files stay shared-locked while the log is open, and
// the size rule is applied only under an exclusive lock. Fails, with a text naming the file, when the folder
// cannot be created or a file cannot be deleted or opened.
Status open_log(const LogOptions& options);
// Closes the process's log; later records go nowhere.
void close_log();

// Writes one record to every target of the process's log, if one is open.
void log_write(LogLevel level, std::string_view target, std::string_view message);

// One line of the log, line feed included. Control characters in the target
// and the message are escaped ("\n", "\r", "\t", else "\x1b" and the like),
// so a record never spans two lines nor carries terminal escapes.
std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target, LogLevel level,
                            std::string_view message);


}  // namespace base
