// The log files: line format in UTC with the five level names, both files
// holding the same lines, the 40000-byte rule at start, whole lines under
// concurrency, and records submitted by pages through `log_record`.
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app/log_commands.hpp"
#include "app/worker_pool.hpp"
#include "base/json_args.hpp"

namespace {

namespace fs = std::filesystem;
using base::LogLevel;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("keyvale-log-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        folder_ = root_ / "share" / "org.keyvale.app" / "logs";
    }
    void TearDown() override {
        base::close_log();
        fs::remove_all(root_);
    }
    base::Status open() { return base::open_log({folder_, "Keyvale", false}); }
    fs::path main_file() const { return folder_ / "Keyvale.log"; }
    fs::path second_file() const { return folder_ / "logs.log"; }

    fs::path root_, folder_;
};

TEST(LogLine, HasDateTimeTargetLevelAndMessageInUtc) {
    // 2026-03-04 05:06:07 UTC; the local zone must not matter.
    const char* old_tz = std::getenv("TZ");
    std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "XST-05:30", 1);
    tzset();
    auto when = std::chrono::system_clock::from_time_t(1772600767);
    struct {
        LogLevel level;
        const char* line;
    } table[] = {
        {LogLevel::error, "[2026-03-04][05:06:07][keyvale::tray][ERROR] no icon\n"},
        {LogLevel::warn, "[2026-03-04][05:06:07][keyvale::tray][WARN] no icon\n"},
        {LogLevel::info, "[2026-03-04][05:06:07][keyvale::tray][INFO] no icon\n"},
        {LogLevel::debug, "[2026-03-04][05:06:07][keyvale::tray][DEBUG] no icon\n"},
        {LogLevel::trace, "[2026-03-04][05:06:07][keyvale::tray][TRACE] no icon\n"},
    };
    for (auto& c : table) EXPECT_EQ(base::format_log_line(when, "keyvale::tray", c.level, "no icon"), c.line);
    EXPECT_EQ(base::format_log_line(when, "page", LogLevel::info, "one\ntwo\r\n"),
              "[2026-03-04][05:06:07][page][INFO] one\\ntwo\\r\\n\n");
    // A page's record cannot forge a line or carry terminal escapes, in its
    // location (the target) or its message.
    EXPECT_EQ(base::format_log_line(when, "page:x\n[2026-01-01][00:00:00][keyvale][INFO] forged",
                                    LogLevel::info, std::string("a\0b\x1b[31mred\tc\x7f", 14)),
              "[2026-03-04][05:06:07][page:x\\n[2026-01-01][00:00:00][keyvale][INFO] forged][INFO] "
              "a\\x00b\\x1b[31mred\\tc\\x7f\n");
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(LogFiles, FirstStartCreatesTheFolderAndBothFilesWithTheSameLines) {
    ASSERT_TRUE(open());
    base::log_write(LogLevel::trace, "t", "kept too");
    base::log_write(LogLevel::info, "t", "hello");
    auto main_text = read_file(main_file());
    EXPECT_EQ(main_text, read_file(second_file()));
    auto lines = lines_of(main_text);
    ASSERT_EQ(lines.size(), 2u);
    std::regex format(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[t\]\[TRACE\] kept too$)");
    EXPECT_TRUE(std::regex_match(lines[0], format)) << lines[0];
    // The stamp is the UTC time of writing.
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[16];
    std::strftime(date, sizeof date, "[%Y-%m-%d]", &utc);
    EXPECT_EQ(lines[1].substr(0, 12), date);
}

TEST_F(LogFiles, FilesOverTheLimitAreBegunAfreshAtStart) {
    struct {
        std::uintmax_t size;
        bool kept;
    } table[] = {{40000, true}, {40001, false}, {10, true}};
    for (auto& c : table) {
        SCOPED_TRACE(c.size);
        base::close_log();
        fs::create_directories(folder_);
        for (auto& path : {main_file(), second_file()}) std::ofstream(path, std::ios::binary) << std::string(c.size, 'x');
        ASSERT_TRUE(open());
        base::log_write(LogLevel::info, "t", "after start");
        for (auto& path : {main_file(), second_file()}) {
            auto text = read_file(path);
            EXPECT_EQ(text.find('x') == 0, c.kept);
            EXPECT_EQ(text.size() > c.size, c.kept) << text.size();
            EXPECT_NE(text.find("[t][INFO] after start\n"), std::string::npos);
        }
    }
}

// A second copy of the program (the browser mode beside the desktop window)
// must not delete the files the first one writes to: it appends, and the size
// rule waits for a start that finds no other copy.
TEST_F(LogFiles, ACopyStartedBesideAnotherOnlyAppends) {
    fs::create_directories(folder_);
    const std::string old(41840, 'x');
    for (auto& path : {main_file(), second_file()}) std::ofstream(path, std::ios::binary) << old;

    // The running copy's hold on the folder, from another open file.
    int other = ::open((folder_ / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    ASSERT_TRUE(open());
    base::log_write(LogLevel::info, "second", "beside");
    for (auto& path : {main_file(), second_file()}) {
        auto text = read_file(path);
        EXPECT_EQ(text.substr(0, old.size()), old) << path;
        EXPECT_NE(text.find("[second][INFO] beside"), std::string::npos) << path;
    }
    base::close_log();

    // Once it has gone, the next start is alone and applies the rule.
    ::close(other);
    ASSERT_TRUE(open());
    for (auto& path : {main_file(), second_file()}) EXPECT_EQ(fs::file_size(path), 0u) << path;
}

TEST_F(LogFiles, ConcurrentRecordsStayWholeLinesInTheSameOrder) {
    ASSERT_TRUE(open());
    constexpr int kThreads = 4, kRecords = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i)
                base::log_write(LogLevel::debug, "worker", "thread " + std::to_string(t) + " record " +
                                                              std::to_string(i) + " " + std::string(100, 'a' + t));
        });
    for (auto& th : threads) th.join();
    auto text = read_file(main_file());
    EXPECT_EQ(text, read_file(second_file()));
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), size_t(kThreads * kRecords));
    std::regex line(R"(^\[[-\d]{10}\]\[[:\d]{8}\]\[worker\]\[DEBUG\] thread (\d) record \d+ ([a-d])\2{99}$)");
    for (auto& l : lines) ASSERT_TRUE(std::regex_match(l, line)) << l;
}

TEST_F(LogFiles, PageRecordsGoToBothFilesAtTheirLevel) {
    ASSERT_TRUE(open());
    app::WorkerPool pool;
    app::CommandTable table(pool);
    app::add_log_commands(table);
    base::Json warn = {{"level", 4},
                      {"message", "update install failed"},
                      {"location", "update.ts:42"},
                      {"file", "update.ts"},
                      {"line", 42},
                      {"keyValues", {{"k", "v"}}}};
    auto reply = table.call({"main"}, "log_record", warn);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), R"({"code":0,"data":null,"msg":null})");
    for (int level = 1; level <= 5; ++level)
        ASSERT_TRUE(table.call({"main"}, "log_record", {{"level", level}, {"message", "m"}, {"location", ""}}));

    auto text = read_file(main_file());
    EXPECT_EQ(text, read_file(second_file()));
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find("][page:update.ts:42][WARN] update install failed"), std::string::npos) << lines[0];
    const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(lines[i + 1].find(std::string("][page][") + names[i] + "] m"), std::string::npos) << lines[i + 1];
}

TEST_F(LogFiles, UnreadablePageRecordsFailAndWriteNothing) {
    ASSERT_TRUE(open());
    base::Json bad[] = {
        {{"level", 0}, {"message", "m"}, {"location", "x"}},
        {{"level", 6}, {"message", "m"}, {"location", "x"}},
        {{"level", "4"}, {"message", "m"}, {"location", "x"}},
        {{"level", 3}, {"location", "x"}},
        {{"level", 3}, {"message", "m"}},
        {{"level", 3}, {"message", "m"}, {"location", "x"}, {"line", "7"}},
    };
    for (auto& args : bad) {
        auto r = app::log_record(args);
        ASSERT_FALSE(r) << args;
        EXPECT_NE(r.error().find("log_record"), std::string::npos) << r.error();
    }
    EXPECT_EQ(read_file(main_file()), "");
}

TEST_F(LogFiles, SetUpFailsWhenTheFolderCannotBeMade) {
    fs::create_directories(root_);
    std::ofstream(root_ / "share") << "a file where a folder should be";
    auto opened = open();
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("log folder"), std::string::npos) << opened.error();
}

}  // namespace
