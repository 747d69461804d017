// The updater against a loopback HTTPS server whose authority is trusted
// only through the updater's options: the manifest's answers, a download
// with its progress, every way a release is refused, which verified
// releases are kept, and the install over a copy of a program.
#include "update/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "test_signer.hpp"
#include "test_tls.hpp"

namespace {

namespace fs = std::filesystem;
using update::ProgressEvent;
using update_testing::HttpsServer;
using update_testing::Route;
using update_testing::SignOptions;
using update_testing::TestAuthority;
using update_testing::TestKey;
using update_testing::to_base64;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each byte is i*7+3 taken mod 256, so the content runs 3, 10, 17, ... and includes NUL and high
// bytes. This exercises binary handling, and any swapped or truncated file differs from it.
std::string release_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

// Each test gets its own directory, named by process id and test name, as well as a fresh
// authority, server and signing key.
class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("keyvale-update-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Anything left over from an earlier run under the same name is cleared first.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        authority_ = std::make_unique<TestAuthority>(dir_);
        server_ = std::make_unique<HttpsServer>(*authority_);
        program_ = dir_ / "bin" / "keyvale";
        std::ofstream(program_, std::ios::binary) << "the old program";
        fs::permissions(program_, fs::perms(0755));
    }
    // The server stops before its directory goes. The bin folder is made writable again because
    // one test leaves it at 0555, which would stop remove_all. An error_code keeps teardown from
    // throwing.
    void TearDown() override {
        server_.reset();
        std::error_code ec;
        fs::permissions(dir_ / "bin", fs::perms(0755), ec);
        fs::remove_all(dir_, ec);
    }

    update::UpdaterOptions options() const {
        update::UpdaterOptions o;
        o.endpoint = server_->url("/latest.json");
        o.public_key = key_.public_key_setting();
        o.current_version = "2.0.0-2";
        o.ca_file = authority_->ca_file();
        o.install_path = program_;
        return o;
    }

    // `bytes` signed as the release `version` for this platform.
    std::string sign(const std::string& bytes, const std::string& version = "2.0.1") const {
        return key_.sign(bytes, {.trusted_comment = update::release_comment(version, update::build_platform())});
    }

    // Publishes `version` for this platform at `url` with `signature`.
    void publish(const std::string& version, const std::string& url, const std::string& signature) {
        // A second platform entry with a bogus signature sits beside this build's entry, so the
        // updater must take its own platform's entry and ignore the other.
        nlohmann::json m = {{"version", version},
                            {"notes", "Fixes and faster key tree"},
                            {"pub_date", "2026-03-01T12:00:00Z"},
                            {"platforms",
                             {{update::build_platform(), {{"url", url}, {"signature", to_base64(signature)}}},
                              {"windows-x86_64", {{"url", url + ".msi"}, {"signature", "x"}}}}}};
        server_->route("/latest.json", Route{200, m.dump()});
    }
    void publish_release(const std::string& bytes, const std::string& signature, std::size_t chunk = 0) {
        server_->route("/release", Route{200, bytes, chunk});
        publish("2.0.1", server_->url("/release"), signature);
    }

    // Checks, and answers the handle of the update found.
    std::int64_t check(update::Updater& updater) {
        // A failure is recorded but does not end the test. The -1 it answers instead is a handle
        // that was never given out.
        auto found = updater.check();
        EXPECT_TRUE(found && *found) << (found ? "no update" : found.error());
        return found && *found ? (*found)->handle : -1;
    }

    fs::path dir_;
    fs::path program_;
    TestKey key_;
    std::unique_ptr<TestAuthority> authority_;
    std::unique_ptr<HttpsServer> server_;
};

// None of the five answers is newer: an empty 204, the same version, an older one, a lower
// pre-release, and the same version with other build metadata, which ranks equal. Each check makes
// one request and never fetches the release.
TEST_F(Updater, NoUpdateWhenNothingNewer) {
    // The running version is 2.0.0-2; nullptr: the endpoint answers 204.
    for (const char* version : {(const char*)nullptr, "2.0.0-2", "1.9.9", "2.0.0-1", "2.0.0-2+other.build"}) {
        SCOPED_TRACE(version ? version : "204");
        if (version)
            publish(version, server_->url("/release"), sign("x"));
        else
            server_->route("/latest.json", Route{204});
        update::Updater updater(options());
        auto found = updater.check();
        ASSERT_TRUE(found) << found.error();
        EXPECT_FALSE(*found);
    }
    EXPECT_EQ(server_->hits("/latest.json"), 5);
    EXPECT_EQ(server_->hits("/release"), 0);
}

// An empty endpoint makes the updater unconfigured. Its check succeeds, finds nothing and sends no
// request.
TEST_F(Updater, NotConfiguredNeverAsks) {
    auto o = options();
    o.endpoint.clear();
    update::Updater updater(o);
    EXPECT_FALSE(updater.configured());
    auto found = updater.check();
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    EXPECT_EQ(server_->hits("/latest.json"), 0);
}

TEST_F(Updater, DownloadsWithProgressAndInstalls) {
    const std::string bytes = release_bytes(1000);
    publish_release(bytes, sign(bytes), 250);
    update::Updater updater(options());

    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "2.0.1");
    EXPECT_EQ((*found)->current_version, "2.0.0-2");
    EXPECT_EQ((*found)->date, "2026-03-01T12:00:00Z");
    EXPECT_EQ((*found)->body, "Fixes and faster key tree");

    std::vector<std::string> events;
    auto done = updater.download((*found)->handle, [&](const ProgressEvent& e) {
        switch (e.kind) {
        case ProgressEvent::Kind::started:
            events.push_back("Started " + (e.content_length ? std::to_string(*e.content_length) : "null"));
            break;
        case ProgressEvent::Kind::progress: events.push_back("Progress " + std::to_string(e.chunk_length)); break;
        case ProgressEvent::Kind::finished: events.push_back("Finished"); break;
        }
    });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(events, (std::vector<std::string>{"Started 1000", "Progress 250", "Progress 250", "Progress 250",
                                                "Progress 250", "Finished"}));
    // Download alone must not touch the installed file.
    EXPECT_EQ(read_file(program_), "the old program");  // nothing changes before install

    auto installed = updater.install((*found)->handle);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(program_), bytes);
    // The replaced program keeps mode 0755.
    EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0755));
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "bin"), fs::directory_iterator()), 1);
}

// A verified release stays until it is installed or a newer release
// verifies: another dialog's download, many checks, or a retry that fails
// don't lose it before Install.
TEST_F(Updater, AVerifiedReleaseIsKeptUntilInstalledOrReplaced) {
    const std::string bytes = release_bytes(1000);
    publish_release(bytes, sign(bytes));
    auto download = [](update::Updater& u, std::int64_t h) { return u.download(h, [](const ProgressEvent&) {}); };
    // Each install starts from the old content, so a pass shows that the install really wrote the
    // release bytes again.
    auto installs = [&](update::Updater& u, std::int64_t h, const std::string& expected) {
        std::ofstream(program_, std::ios::binary) << "the old program";
        auto installed = u.install(h);
        EXPECT_TRUE(installed) << installed.error();
        EXPECT_EQ(read_file(program_), expected);
    };
    {
        SCOPED_TRACE("two dialogs of one release");
        update::Updater updater(options());
        // Two checks of one release give distinct handles.
        const auto a = check(updater), b = check(updater);
        EXPECT_NE(a, b);  // each dialog follows the progress of its own download
        ASSERT_TRUE(download(updater, a));
        ASSERT_TRUE(download(updater, b));
        installs(updater, a, bytes);
        // The other dialog's Install finds the release in place.
        std::ofstream(program_, std::ios::binary) << "the old program";
        // The release stays after the first install, so the second handle still installs.
        EXPECT_TRUE(updater.install(b));
    }
    {
        SCOPED_TRACE("many checks between download and install");
        update::Updater updater(options());
        const auto h = check(updater);
        ASSERT_TRUE(download(updater, h));
        // Forty checks later, the downloaded release behind `h` is still installable.
        for (int i = 0; i < 40; ++i) check(updater);
        installs(updater, h, bytes);
    }
    {
        SCOPED_TRACE("a retry that fails");
        update::Updater updater(options());
        const auto h = check(updater);
        ASSERT_TRUE(download(updater, h));
        // The last byte is changed, so this second download fails verification. The release
        // verified earlier for the same handle must survive it.
        server_->route("/release", Route{200, bytes.substr(0, 999) + "!"});
        EXPECT_FALSE(download(updater, h));
        server_->route("/release", Route{200, bytes});
        installs(updater, h, bytes);
    }
    {
        SCOPED_TRACE("a newer release");
        update::Updater updater(options());
        const auto older = check(updater);
        ASSERT_TRUE(download(updater, older));
        const std::string newer_bytes = release_bytes(1200);
        server_->route("/newer", Route{200, newer_bytes});
        publish("2.0.2", server_->url("/newer"), sign(newer_bytes, "2.0.2"));
        const auto newer = check(updater);
        ASSERT_TRUE(download(updater, newer));
        // Once 2.0.2 has verified, the older handle's release is gone.
        auto replaced = updater.install(older);
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error(), "the update 2.0.1 has not been downloaded");
        // The manifest goes back to 2.0.1: verified after 2.0.2, it replaces nothing.
        publish_release(bytes, sign(bytes));
        ASSERT_TRUE(download(updater, check(updater)));
        // The newer handle still installs 2.0.2, and the older one installs 2.0.1, which has
        // verified again.
        installs(updater, newer, newer_bytes);
        installs(updater, older, bytes);
    }
}

TEST_F(Updater, RefusedReleasesInstallNothing) {
    const std::string bytes = release_bytes(1000);
    std::array<unsigned char, 8> other_id = key_.id();
    // Flipping one bit of the key id makes the signature claim a key the updater does not hold.
    other_id[3] ^= 0x40;
    // The comment changed after signing: "keyvale 2.0.1 …" made to read "keyvale 2.0.2 …".
    std::string broken_comment = sign(bytes);
    // 13 is the length of the text replaced.
    broken_comment.replace(broken_comment.find("keyvale 2.0.1"), 13, "keyvale 2.0.2");
    const std::string platform = update::build_platform();
    server_->route("/release", Route{200, bytes});
    server_->route("/tampered", Route{200, bytes.substr(0, 999) + "!"});
    // A redirect from the HTTPS address to the same file over plain HTTP.
    server_->route("/moved", Route{302, "", 0, "http://127.0.0.1:" + std::to_string(server_->port()) + "/release"});

    struct Case {
        const char* name;
        std::string url;
        std::string signature;
        std::string error;
    } table[] = {
        {"tampered release", server_->url("/tampered"), sign(bytes),
         "the downloaded update was discarded: the signature does not match the downloaded release"},
        {"wrong key id", server_->url("/release"), key_.sign(bytes, {.key_id = &other_id}),
         "the downloaded update was discarded: the release is signed with key"},
        {"broken trusted comment", server_->url("/release"), broken_comment,
         "the downloaded update was discarded: the release signature's trusted comment does not verify"},
        // Signed files, each served as what they are not.
        {"an older release served as 2.0.1", server_->url("/release"), sign(bytes, "2.0.0"),
         "the downloaded update was discarded: its signature is for \"keyvale 2.0.0 " + platform +
             "\", not for \"keyvale 2.0.1 " + platform + "\""},
        {"a release for another platform", server_->url("/release"),
         key_.sign(bytes, {.trusted_comment = "keyvale 2.0.1 plan9-mips"}),
         "its signature is for \"keyvale 2.0.1 plan9-mips\", not for \"keyvale 2.0.1 " + platform + "\""},
        {"a comment that names no release", server_->url("/release"), key_.sign(bytes),
         "its signature is for \"timestamp:1767225600\tfile:keyvale\thashed\", not for"},
        {"a comment with more after it", server_->url("/release"),
         key_.sign(bytes, {.trusted_comment = "keyvale 2.0.1 " + platform + " timestamp:1767225600"}),
         "not for \"keyvale 2.0.1 " + platform + "\""},
        {"http release address", "http://127.0.0.1:" + std::to_string(server_->port()) + "/release",
         sign(bytes), "refused to download the update from http://"},
        {"redirect to http", server_->url("/moved"), sign(bytes), "only HTTPS is allowed"},
        {"missing release", server_->url("/nothing"), sign(bytes), "the server answered 404"},
    };
    // In each case a fresh updater checks and then downloads. The download must fail with an error
    // containing the expected text and report no Finished event. Install is refused, and the
    // program keeps its old content.
    for (auto& c : table) {
        SCOPED_TRACE(c.name);
        publish("2.0.1", c.url, c.signature);
        update::Updater updater(options());
        auto found = updater.check();
        ASSERT_TRUE(found && *found);
        std::vector<ProgressEvent::Kind> kinds;
        auto done = updater.download((*found)->handle, [&](const ProgressEvent& e) { kinds.push_back(e.kind); });
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), ProgressEvent::Kind::finished), 0);
        auto installed = updater.install((*found)->handle);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), "the update 2.0.1 has not been downloaded");
        EXPECT_EQ(read_file(program_), "the old program");
    }
}

// Each failing manifest answer must surface as the check's error, matched as a substring.
TEST_F(Updater, ChecksThatFail) {
    struct Case {
        const char* name;
        Route manifest;
        std::string error;
    } table[] = {
        // The reader's own cases are a table of their own: here only that its refusal reaches the check.
        {"unreadable manifest", Route{200, "<html>"}, "the update manifest can't be read: it is not JSON"},
        {"no build for this platform", Route{200, R"({"version":"2.0.1","platforms":{"darwin-aarch64":
            {"url":"https://x/y","signature":"z"}}})"},
         "the release 2.0.1 has no build for " + update::build_platform()},
        {"server error", Route{500, "oops"}, "the update server answered 500"},
    };
    for (auto& c : table) {
        SCOPED_TRACE(c.name);
        server_->route("/latest.json", c.manifest);
        update::Updater updater(options());
        auto found = updater.check();
        ASSERT_FALSE(found);
        EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error();
    }

    // An authority that is not trusted: the system's store knows nothing of
    // the test's own.
    publish("2.0.1", server_->url("/release"), sign("x"));
    auto o = options();
    // With no CA file, the updater falls back to the system's trust store, and the error names the
    // endpoint and a certificate problem.
    o.ca_file.clear();
    auto found = update::Updater(o).check();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("couldn't fetch " + o.endpoint + ": SSL certificate problem"), std::string::npos)
        << found.error();
    // An endpoint that is not HTTPS is never fetched.
    o = options();
    // A plain HTTP endpoint is refused before any request is made.
    o.endpoint = "http://127.0.0.1:" + std::to_string(server_->port()) + "/latest.json";
    found = update::Updater(o).check();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("not an HTTPS address"), std::string::npos) << found.error();
}

TEST_F(Updater, ReadOnlyProgramIsLeftToThePackageManager) {
    const std::string bytes = release_bytes(300);
    publish_release(bytes, sign(bytes));
    update::Updater updater(options());
    auto found = updater.check();
    ASSERT_TRUE(found && *found);
    ASSERT_TRUE(updater.download((*found)->handle, [](const ProgressEvent&) {}));

    // With both the file and its folder read-only, the program can be neither replaced nor joined
    // by a new file beside it.
    fs::permissions(program_, fs::perms(0555));
    fs::permissions(dir_ / "bin", fs::perms(0555));
    // Permissions bind everyone but root: as root the install runs as nobody.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is set before the user, because once the user id is unprivileged, setgid would
        // be refused.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        auto installed = updater.install((*found)->handle);
        ::_exit(installed ? 1 : installed.error().find("update it through your package manager") != std::string::npos ? 0 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: installed, 2: another text, 3: could not drop privileges";
    EXPECT_EQ(read_file(program_), "the old program");
}

// Releases made with the release script (key pair, signature, manifest) are
// found, verified and installed: by default for this machine, which is what
// the build names its own platform; with --platform for another one, which
// only a program built for that one takes.
TEST_F(Updater, ReleaseScriptPublishesWhatTheUpdaterTakes) {
    // The script needs both tools, so the test is skipped rather than failed without them.
    if (std::system("command -v minisign >/dev/null && command -v jq >/dev/null") != 0)
        GTEST_SKIP() << "minisign and jq are not installed";
    // The script is found relative to this source file, not the working directory.
    const fs::path script = fs::path(__FILE__).parent_path() / "../../../scripts/release-sign";
    const fs::path out = dir_ / "release";
    fs::create_directories(out);
    const std::string bytes = release_bytes(500);
    std::ofstream(out / "keyvale", std::ios::binary) << bytes;
    std::ofstream(out / "notes.md") << "Line one\n\"quoted\" line two";
    // keygen prints the setting line to its standard output, which is captured into a file.
    ASSERT_EQ(std::system((script.string() + " keygen " + out.string() + " --no-password >" + (out / "setting").string() +
                           " 2>/dev/null").c_str()),
              0);
    auto sign = [&](const std::string& more) {
        return std::system((script.string() + " sign --key " + (out / "keyvale-release.key").string() + " --file " +
                            (out / "keyvale").string() + " --version 2.0.1 --url " + server_->url("/release") +
                            " --notes-file " + (out / "notes.md").string() + " --date 2026-03-01T12:00:00Z " + more +
                            " 2>/dev/null")
                               .c_str());
    };
    std::string setting = read_file(out / "setting");
    ASSERT_TRUE(setting.starts_with("KEYVALE_UPDATE_PUBKEY="));
    // 22 is the length of the "KEYVALE_UPDATE_PUBKEY=" prefix. The value runs up to the end of the
    // first line.
    setting = setting.substr(22, setting.find('\n') - 22);
    EXPECT_EQ(setting.size(), 152u);
    server_->route("/release", Route{200, bytes});
    // Picks a Linux platform that differs from this build's own.
    const std::string other = update::build_platform() == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64";

    struct Case {
        std::string options;   // of the script
        std::string platform;  // of the program
    } table[] = {{"", update::build_platform()}, {"--platform " + other, other}};
    for (const auto& c : table) {
        SCOPED_TRACE(c.platform);
        ASSERT_EQ(sign(c.options), 0);
        const auto manifest = nlohmann::json::parse(read_file(out / "latest.json"));
        EXPECT_EQ(manifest["platforms"].size(), 1u);
        EXPECT_TRUE(manifest["platforms"].contains(c.platform)) << manifest.dump();
        server_->route("/latest.json", Route{200, manifest.dump()});
        auto o = options();
        o.public_key = setting;
        // Setting the platform makes the updater behave as a program built for that platform, so
        // it accepts that platform's entry.
        o.platform = c.platform;
        update::Updater updater(o);
        auto found = updater.check();
        ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
        EXPECT_EQ((*found)->body, "Line one\n\"quoted\" line two");
        EXPECT_EQ((*found)->date, "2026-03-01T12:00:00Z");
        auto done = updater.download((*found)->handle, [](const ProgressEvent&) {});
        ASSERT_TRUE(done) << done.error();
        ASSERT_TRUE(updater.install((*found)->handle));
        EXPECT_EQ(read_file(program_), bytes);
        // Restores the old content, so the next case's install is seen to write again.
        std::ofstream(program_, std::ios::binary) << "the old program";
    }
    // A program for this machine never takes the other's release.
    auto o = options();
    o.public_key = setting;
    // The manifest still served is the one from the last case, which lists only the other
    // platform.
    auto found = update::Updater(o).check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "the release 2.0.1 has no build for " + update::build_platform());
}

}  // namespace
