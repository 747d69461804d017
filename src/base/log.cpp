#include "base/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/xdg_paths.hpp"

namespace base {

namespace {

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::trace: return "TRACE";
        case LogLevel::debug: return "DEBUG";
        case LogLevel::info: return "INFO";
        case LogLevel::warn: return "WARN";
        case LogLevel::error: return "ERROR";
    }
    return "INFO";
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::trace: return spdlog::level::trace;
        case LogLevel::debug: return spdlog::level::debug;
        case LogLevel::info: return spdlog::level::info;
        case LogLevel::warn: return spdlog::level::warn;
        case LogLevel::error: return spdlog::level::err;
    }
    return spdlog::level::info;
}

LogLevel from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return LogLevel::trace;
        case spdlog::level::debug: return LogLevel::debug;
        case spdlog::level::info: return LogLevel::info;
        case spdlog::level::warn: return LogLevel::warn;
        default: return LogLevel::error;
    }
}

// Control characters never reach a log line as they are: a line break would
// start a forged record, and terminal escapes would act on whoever reads the
// log in a terminal. Line breaks and tabs keep their familiar escapes, the
// rest become \xNN.
void append_escaped(std::string& line, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else if (c == '\t') line += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            line += "\\x";
            line += hex[c >> 4];
            line += hex[c & 15];
        } else line += ch;
    }
}

// The sinks carry the line format; the record's target travels as spdlog's
// logger name, so one set of sinks serves every target.
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        std::string line = format_log_line(msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                           from_spdlog(msg.level),
                                           std::string_view(msg.payload.data(), msg.payload.size()));
        dest.append(line.data(), line.data() + line.size());
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// The lock file that tells copies of the program sharing a log folder from
// one another. Every copy holds it shared while its log is open; the size rule
// runs only for a copy that could first take it exclusively, that is, one
// that no other copy is writing beside.
class FolderLock {
public:
    explicit FolderLock(int fd) : fd_(fd) {}
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() { ::close(fd_); }  // closing drops the lock
    int fd() const { return fd_; }

private:
    int fd_;
};

struct Log {
    std::unique_ptr<FolderLock> lock;
    std::vector<spdlog::sink_ptr> sinks;
};

// One lock for opening, closing and every record.
std::mutex g_mu;
std::unique_ptr<Log> g_log;

Result<spdlog::sink_ptr> open_file(const std::filesystem::path& path, bool apply_size_rule) {
    std::error_code ec;
    if (apply_size_rule && std::filesystem::exists(path, ec)) {
        auto size = std::filesystem::file_size(path, ec);
        if (ec) return fail("cannot read the size of " + path.string() + ": " + ec.message());
        if (size > kLogSizeLimit && !std::filesystem::remove(path, ec))
            return fail("cannot delete " + path.string() + ": " + ec.message());
    }
    try {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_st>(path.string(), false);
        sink->set_formatter(std::make_unique<LineFormatter>());
        return spdlog::sink_ptr(sink);
    } catch (const std::exception& e) {
        return fail("cannot open " + path.string() + ": " + e.what());
    }
}

}  // namespace

std::filesystem::path default_log_folder() { return data_folder() / "logs"; }

std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target, LogLevel level,
                            std::string_view message) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string line = stamp;
    line += '[';
    append_escaped(line, target);
    line += "][";
    line += level_name(level);
    line += "] ";
    append_escaped(line, message);
    line += '\n';
    return line;
}

Status open_log(const LogOptions& options) {
    std::error_code ec;
    std::filesystem::create_directories(options.folder, ec);
    if (ec || !std::filesystem::is_directory(options.folder))
        return fail("cannot create the log folder " + options.folder.string() +
                    (ec ? ": " + ec.message() : std::string()));
    // The log this one replaces goes first: its hold on the folder would
    // otherwise make this process look like a second copy.
    close_log();
    auto log = std::make_unique<Log>();
    const auto lock_path = options.folder / ".lock";
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        return fail("cannot open " + lock_path.string() + ": " + std::strerror(err));
    }
    log->lock = std::make_unique<FolderLock>(fd);
    bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (options.to_stdout) {
        auto out = std::make_shared<spdlog::sinks::stdout_sink_st>();
        out->set_formatter(std::make_unique<LineFormatter>());
        log->sinks.push_back(out);
    }
    for (const std::string& name : {options.main_name, std::string("logs")}) {
        auto sink = open_file(options.folder / (name + ".log"), alone);
        if (!sink) return fail(sink.error());
        log->sinks.push_back(*sink);
    }
    // Keep a shared hold for as long as the files are written: a copy that
    // starts later then sees it is not alone. (A downgrade is not atomic, but
    // a copy that slips in between only finds the files already trimmed.)
    if (::flock(fd, LOCK_SH) != 0) {
        int err = errno;
        return fail("cannot lock " + lock_path.string() + ": " + std::strerror(err));
    }
    std::lock_guard lock(g_mu);
    g_log = std::move(log);
    return ok();
}

void close_log() {
    std::lock_guard lock(g_mu);
    g_log.reset();
}

void log_write(LogLevel level, std::string_view target, std::string_view message) {
    std::lock_guard lock(g_mu);
    if (!g_log) return;
    spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                 spdlog::string_view_t(message.data(), message.size()));
    for (auto& sink : g_log->sinks) {
        // A full disk or a closed stdout drops the record for that target only.
        try {
            sink->log(msg);
            sink->flush();
        } catch (...) {
        }
    }
}

}  // namespace base
