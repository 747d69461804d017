// Saved hosts survive the desktop program being killed (SIGKILL) while it
// saves them: `host_saver` (the program's assembly, beside this test
// program) saves hosts through the home view's own form and is killed at
// several moments, sometimes with its web processes at the same instant;
// every later start lists every host whose save was confirmed, with no
// error, and no web process outlives the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtk_test_support.hpp"
#include "process_support.hpp"
#include "shell/assets.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using gtk_test::spawn;
using gtk_test::wait_exit;
using gtk_test::wait_until;

// One printed line of the saver: "confirmed r1-2" is {"confirmed", "r1-2"}.
struct Line {
    std::string what, text;
};

std::vector<Line> read_lines(const fs::path& log) {
    std::vector<Line> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        auto space = line.find(' ');
        if (space != std::string::npos) out.push_back({line.substr(0, space), line.substr(space + 1)});
    }
    return out;
}

std::vector<std::string> texts_of(const std::vector<Line>& lines, const std::string& what) {
    std::vector<std::string> out;
    for (auto& l : lines)
        if (l.what == what) out.push_back(l.text);
    return out;
}

// A process's parent and state from /proc, or nothing once it is gone.
struct ProcState {
    pid_t parent;
    char state;
};
std::optional<ProcState> proc_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // "pid (name) S ppid …": the name may hold spaces and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    ProcState s{};
    rest >> s.state >> s.parent;
    return s;
}

// Every process descended from `root` (its web processes), `root` excluded.
std::set<pid_t> descendants(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        if (auto s = proc_state(pid)) children[s->parent].push_back(pid);
    }
    std::set<pid_t> out;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        for (pid_t c : children[p]) {
            out.insert(c);
            todo.push_back(c);
        }
    }
    return out;
}

// Gone, or a zombie left for its new parent to reap: it runs no more.
bool ended(pid_t pid) {
    auto s = proc_state(pid);
    return !s || s->state == 'Z' || s->state == 'X';
}

std::string command_line(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// When a round kills the saver: `after_confirmed` > 0 kills it as soon as
// that many saves of the round are confirmed; otherwise it is killed the
// given share of a save's usual duration after the third save started.
struct Moment {
    const char* what;
    int after_confirmed;
    double into_third_save;
    bool with_web_processes;  // killed at the same instant as the program
};

const Moment kMoments[] = {
    {"right after the second confirmation", 2, 0, false},
    {"as the third save starts", 0, 0.0, false},
    {"a third into the third save, with its web processes", 0, 0.33, true},
    {"halfway through the third save", 0, 0.5, false},
    {"near the end of the third save, with its web processes", 0, 0.9, true},
    {"right after the second confirmation, with its web processes", 2, 0, true},
};

class KillWhileSaving : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        if (shell::serve_asset("/index.html").status != 200) GTEST_SKIP() << "built without the page: no home view";
        exe_ = fs::canonical("/proc/self/exe").parent_path() / "host_saver";
        if (!fs::exists(exe_)) GTEST_SKIP() << exe_ << " is not built";
        root_ = gtk_test::temp_root("kill-save");
        env_ = gtk_test::own_program_folders(root_);
    }
    void TearDown() override {
        for (pid_t p : started_) {
            auto family = descendants(p);
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
            for (pid_t c : family) kill(c, SIGKILL);
        }
        for (pid_t p : strays_) kill(p, SIGKILL);
        if (!root_.empty()) fs::remove_all(root_.parent_path());
    }

    pid_t start(const std::vector<std::string>& args, const fs::path& log) {
        std::vector<std::string> argv{exe_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = spawn(argv, env_, log);
        if (pid > 0) started_.push_back(pid);
        return pid;
    }

    // Waits until the saver's output holds what `done` looks for, checking
    // often so a kill can follow a line within a few milliseconds. False
    // when the time is up or the saver ended first.
    bool wait_for_output(pid_t pid, const fs::path& log, const std::function<bool(const std::vector<Line>&)>& done,
                         std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (done(read_lines(log))) return true;
            if (ended(pid)) return done(read_lines(log));
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // SIGKILL for the saver (and at the same instant its web processes, when
    // asked); then its web processes must end on their own.
    void kill_saver(pid_t pid, bool with_web_processes) {
        auto family = descendants(pid);
        kill(pid, SIGKILL);
        if (with_web_processes)
            for (pid_t c : family) kill(c, SIGKILL);
        waitpid(pid, nullptr, 0);
        forget(pid);
        expect_ended(family);
    }

    // The processes a saver left must end within a few seconds; those that
    // don't are named in the failure, and killed.
    void expect_ended(const std::set<pid_t>& family) {
        wait_until([&] { return std::all_of(family.begin(), family.end(), ended); }, 10s);
        for (pid_t c : family)
            if (!ended(c)) {
                ADD_FAILURE() << "process " << c << " (" << command_line(c) << ") outlived the program";
                strays_.push_back(c);
                kill(c, SIGKILL);
            }
    }

    void forget(pid_t pid) { started_.erase(std::remove(started_.begin(), started_.end(), pid), started_.end()); }

    // What a start of the saver listed holds every confirmed host, and
    // nothing that was never saved, each once.
    void expect_listed(const std::vector<std::string>& listed) {
        std::set<std::string> seen;
        for (auto& name : listed) {
            EXPECT_TRUE(seen.insert(name).second) << name << " is listed twice";
            EXPECT_TRUE(attempted_.count(name)) << name << " is listed but was never saved";
        }
        for (auto& name : confirmed_) EXPECT_TRUE(seen.count(name)) << "the confirmed host " << name << " is lost";
    }

    fs::path exe_, root_;
    std::map<std::string, std::optional<std::string>> env_;
    std::vector<pid_t> started_, strays_;
    std::set<std::string> attempted_, confirmed_;
};

TEST_F(KillWhileSaving, EveryConfirmedHostIsListedAfterARestart) {
    int round = 0;
    for (const Moment& moment : kMoments) {
        SCOPED_TRACE(moment.what);
        const std::string prefix = "r" + std::to_string(++round);
        const fs::path log = root_ / (prefix + ".log");
        pid_t saver = start({"save", prefix, "20"}, log);
        ASSERT_GT(saver, 0);

        // The start lists what earlier rounds left; then two saves go
        // through, which time a save for the kill in the middle of the third.
        const std::string third = prefix + "-3";
        std::map<std::string, Clock::time_point> seen;
        auto note = [&](const std::vector<Line>& lines) {
            for (auto& l : lines)
                if (l.what == "saving" || l.what == "confirmed") seen.emplace(l.what + " " + l.text, Clock::now());
        };
        bool reached = wait_for_output(saver, log, [&](const std::vector<Line>& lines) {
            note(lines);
            if (!texts_of(lines, "error").empty()) return true;
            return moment.after_confirmed > 0
                       ? texts_of(lines, "confirmed").size() >= static_cast<size_t>(moment.after_confirmed)
                       : seen.count("saving " + third) > 0;
        }, 60s);
        if (seen.count("saving " + third) && moment.after_confirmed == 0) {
            auto took = [&](int i) {
                auto name = prefix + "-" + std::to_string(i);
                return seen.at("confirmed " + name) - seen.at("saving " + name);
            };
            auto usual = (took(1) + took(2)) / 2;
            std::this_thread::sleep_until(seen.at("saving " + third) +
                                          std::chrono::duration_cast<Clock::duration>(usual * moment.into_third_save));
        }
        kill_saver(saver, moment.with_web_processes);

        auto lines = read_lines(log);
        for (auto& name : texts_of(lines, "saving")) attempted_.insert(name);
        ASSERT_TRUE(reached) << "the saver did not get to the moment; its output:\n" << std::ifstream(log).rdbuf();
        EXPECT_EQ(texts_of(lines, "error"), std::vector<std::string>{}) << std::ifstream(log).rdbuf();
        expect_listed(texts_of(lines, "listed"));
        for (auto& name : texts_of(lines, "confirmed")) confirmed_.insert(name);
        if (HasFailure()) return;
    }
    EXPECT_GE(confirmed_.size(), 2 * std::size(kMoments));

    // A start that only lists: it ends by itself, and so do its web processes.
    const fs::path log = root_ / "list.log";
    pid_t lister = start({"list"}, log);
    ASSERT_GT(lister, 0);
    std::set<pid_t> family;
    std::optional<int> status;
    wait_until([&] {
        family.merge(descendants(lister));
        return (status = wait_exit(lister, 0ms)).has_value();
    }, 60s);
    ASSERT_TRUE(status) << "the listing start did not end";
    forget(lister);
    expect_ended(family);
    auto lines = read_lines(log);
    EXPECT_EQ(*status, 0) << std::ifstream(log).rdbuf();
    EXPECT_EQ(texts_of(lines, "error"), std::vector<std::string>{});
    expect_listed(texts_of(lines, "listed"));
}

}  // namespace
