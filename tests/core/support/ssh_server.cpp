/*
 * Runs the system sshd as a child process for tests. The constructor checks for the binary and for
 * root, and on failure stores the reason in why_not_ and returns. Otherwise it creates a temp
 * folder with a host key, a plain user key, a passphrase-protected one and an authorized_keys
 * holding both public keys, then tries start on up to five ports. start writes sshd_config, forks
 * sshd in the foreground logging to sshd.log, and waits for its listening line. kill_all ends sshd
 * and its descendants; restart reuses port_.
 */
#include "support/ssh_server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/redis_server.hpp"

namespace test_support {

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

// A missing file reads as "".
std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Output is discarded; the result is true only when the command exits normally with status 0.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The processes whose parent is `pid`, and theirs: sshd's connections run
// in sessions of their own, out of its process group.
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> out;
    std::vector<pid_t> parents{pid};
    while (!parents.empty()) {
        pid_t parent = parents.back();
        parents.pop_back();
        // /proc is reopened for each parent so every scan sees the current process list.
        DIR* proc = ::opendir("/proc");
        if (!proc) break;
        while (dirent* e = ::readdir(proc)) {
            // Non-numeric entries such as "self" parse as 0 and are skipped.
            pid_t child = static_cast<pid_t>(std::atoi(e->d_name));
            if (child <= 0) continue;
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            // The command name in stat may hold spaces and parentheses, so parsing starts after
            // the last ')', where the state and parent pid follow.
            auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (ppid == parent) {
                out.push_back(child);
                parents.push_back(child);
            }
        }
        ::closedir(proc);
    }
    return out;
}

}  // namespace

// Example: "256 SHA256:abc keyvale-test (ED25519)" yields "ssh-ed25519 SHA256:abc"; unlisted type
// names pass through as printed.
std::string ssh_key_text(const std::string& pub_file) {
    std::string out;
    if (FILE* p = ::popen(("ssh-keygen -lf " + pub_file).c_str(), "r")) {
        char buf[512];
        if (std::fgets(buf, sizeof buf, p)) out = buf;
        ::pclose(p);
    }
    // "256 SHA256:… comment (ED25519)"
    std::istringstream in(out);
    std::string bits, fp;
    in >> bits >> fp;
    auto open = out.rfind('(');
    std::string type = open == std::string::npos ? "" : out.substr(open + 1, out.find(')', open) - open - 1);
    if (type == "ED25519") type = "ssh-ed25519";
    else if (type == "ECDSA") type = "ecdsa-sha2-nistp256";
    else if (type == "RSA") type = "ssh-rsa";
    return type + " " + fp;
}

SshServer::SshServer(Options options) : options_(std::move(options)) {
    // On either early return pid_ stays -1, so started() is false and why_not_ says why.
    if (::access(kSshd, X_OK) != 0) {
        why_not_ = "no /usr/sbin/sshd (Debian's openssh-server)";
        return;
    }
    if (::geteuid() != 0) {
        why_not_ = "sshd needs root to let a user in";
        return;
    }
    ::mkdir("/run/sshd", 0755);
    char tmpl[] = "/tmp/keyvale-sshd-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    // user_ is the effective user's name, which is root after the check above.
    if (passwd* pw = ::getpwuid(::geteuid())) user_ = pw->pw_name;
    make_host_key();
    // The first key gets an empty passphrase; the second is protected by kKeyPassphrase.
    if (!run("ssh-keygen -q -t ed25519 -N '' -C keyvale-test -f " + dir_ + "/user_key") ||
        !run("ssh-keygen -q -t ed25519 -N '" + std::string(kKeyPassphrase) + "' -C keyvale-test -f " + dir_ +
             "/user_key_encrypted")) {
        why_not_ = "ssh-keygen failed";
        return;
    }
    user_key_ = read_file(dir_ + "/user_key");
    encrypted_user_key_ = read_file(dir_ + "/user_key_encrypted");
    // Both public keys are concatenated so either private key is accepted.
    std::ofstream(dir_ + "/authorized_keys")
        << read_file(dir_ + "/user_key.pub") << read_file(dir_ + "/user_key_encrypted.pub");
    ::chmod((dir_ + "/authorized_keys").c_str(), 0600);
    // Each attempt picks a new port and start rewrites the config for it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_loopback_port();
        if (start()) return;
    }
    why_not_ = "sshd did not start; see " + dir_ + "/sshd.log";
}

// Old key files are deleted first so ssh-keygen does not stop at its overwrite question.
void SshServer::make_host_key() {
    std::filesystem::remove(dir_ + "/host_key");
    std::filesystem::remove(dir_ + "/host_key.pub");
    run("ssh-keygen -q -t ed25519 -N '' -C keyvale-test-host -f " + dir_ + "/host_key");
}

// Read from the file on every call, so it reflects a key replaced by restart.
std::string SshServer::host_key_text() const { return ssh_key_text(dir_ + "/host_key.pub"); }

bool SshServer::start() {
    const std::string conf = dir_ + "/sshd_config";
    {
        std::ofstream f(conf, std::ios::trunc);
        // Only public-key logins are allowed; StrictModes is off so the permissions of the temp
        // folder do not block authorized_keys.
        f << "ListenAddress 127.0.0.1:" << port_ << "\n"
          << "HostKey " << dir_ << "/host_key\n"
          << "AuthorizedKeysFile " << dir_ << "/authorized_keys\n"
          << "PidFile none\n"
          << "StrictModes no\n"
          << "UsePAM no\n"
          << "PasswordAuthentication no\n"
          << "KbdInteractiveAuthentication no\n"
          << "PermitRootLogin prohibit-password\n"
          << "AllowTcpForwarding " << (options_.forwarding ? "yes" : "no") << "\n"
          << "X11Forwarding no\n"
          << "PrintMotd no\n"
          << "LogLevel VERBOSE\n";
        // Caller lines are appended after the defaults.
        for (const auto& line : options_.extra) f << line << "\n";
    }
    const std::string log = dir_ + "/sshd.log";
    // The old log is removed so a listening line from an earlier run on the same port is not
    // matched again.
    std::filesystem::remove(log);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // -D keeps sshd in the foreground so pid_ is sshd itself, and -e sends its log to stderr,
        // which now goes to sshd.log.
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(kSshd, kSshd, "-D", "-e", "-f", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Readiness means this exact port appears in sshd's listening line.
    const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (read_file(log).find(listening) != std::string::npos) return true;
        int status = 0;
        // sshd exited early (bad config, port taken, exec failure); the caller may retry.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On timeout sshd and its children are killed so no stray process holds the port.
    kill_all();
    return false;
}

void SshServer::kill_all() {
    if (pid_ <= 0) return;
    // Descendants are collected before the parent dies, because afterwards they are reparented and
    // no longer found under pid_.
    for (pid_t child : descendants(pid_)) ::kill(child, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

bool SshServer::restart(bool new_host_key) {
    // port_ is kept, so the server returns on the same port.
    kill_all();
    if (new_host_key) make_host_key();
    return start();
}

SshServer::~SshServer() {
    kill_all();
    // dir_ is empty when the constructor returned before mkdtemp.
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

}  // namespace test_support
