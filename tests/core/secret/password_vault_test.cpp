// The stored form of saved passwords, sealed with the key file (no keyring).
#include "secret/password_vault.hpp"

#include <chrono>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "secret/key_file.hpp"
#include "secret_env.hpp"

using secret::PasswordVault;
using secret::VaultOptions;
using secret_test::ScopedEnv;
using secret_test::TempDir;

namespace {

// Each test gets its own fixture, so the key folder under tmp_ starts empty and no key made by one
// test reaches the next; env_ puts the changed variables back when the fixture is destroyed.
class VaultTest : public ::testing::Test {
protected:
    // With no session bus the vault cannot reach a keyring, so every form sealed here uses the key
    // file.
    void SetUp() override { secret_test::drop_session_bus(env_, runtime_.path()); }

    // Each call builds the same path, so a second vault made from these options finds the key file
    // the first one wrote.
    VaultOptions file_only() const { return VaultOptions{.key_dir = tmp_.path() / "cfg" / "org.keyvale.app"}; }
    std::filesystem::path key_path() const { return file_only().key_dir / secret::kKeyFileName; }

    ScopedEnv env_;
    TempDir runtime_;
    TempDir tmp_;
};

// lstat reports a symbolic link's own mode rather than its target's; masking with 07777 drops the
// file-type bits, so a private regular file compares equal to 0600.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(VaultTest, RoundTripsEveryKindOfPassword) {
    PasswordVault vault(file_only());
    // The cases are the empty password, non-ASCII UTF-8, an embedded NUL (the length argument
    // keeps the bytes after it) and a 10000-byte password.
    const std::string passwords[] = {"", "s3cret", "pass word with spaces", "пароль 密码 🔑",
                                     std::string("nul\0inside", 10), std::string(10000, 'x')};
    for (const auto& clear : passwords) {
        auto stored = vault.protect(clear);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_TRUE(stored->starts_with("kv1:f:")) << *stored;
        // Up to three bytes the check is skipped: the empty string is found in every string, and a
        // very short one can turn up in encoded text by chance.
        if (clear.size() > 3) {
            EXPECT_EQ(stored->find(clear), std::string::npos);
        }
        auto back = vault.unprotect(*stored);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, clear);
    }
}

TEST_F(VaultTest, SealsTheSamePasswordDifferentlyEachTime) {
    PasswordVault vault(file_only());
    auto a = vault.protect("same");
    auto b = vault.protect("same");
    ASSERT_TRUE(a && b);
    // Equal passwords must not give equal stored forms, or the stored forms would show which
    // passwords match.
    EXPECT_NE(*a, *b);
}

TEST_F(VaultTest, CreatesAPrivateKeyFileOnceAndReusesIt) {
    std::string stored;
    {
        // The block ends the first vault before the checks, so the second vault has to read the
        // key back from disk.
        PasswordVault first(file_only());
        auto s = first.protect("hunter2");
        ASSERT_TRUE(s) << s.error();
        stored = *s;
    }
    EXPECT_EQ(mode_of(key_path()), 0600);
    EXPECT_EQ(mode_of(key_path().parent_path()), 0700);
    const std::string key_bytes = read_bytes(key_path());
    EXPECT_EQ(key_bytes.size(), secret::kKeySize);

    // A second run (a new vault) finds the same key and opens what the first sealed.
    PasswordVault second(file_only());
    auto back = second.unprotect(stored);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, "hunter2");
    ASSERT_TRUE(second.protect("again"));
    // Sealing again leaves the key's bytes unchanged: the existing file is reused, not replaced.
    EXPECT_EQ(read_bytes(key_path()), key_bytes);
    // Only the key is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_path().parent_path()), {}), 1);
}

TEST_F(VaultTest, KeyFileFolderDefaultsToTheUserConfigFolder) {
    // The default options put the key folder under XDG_CONFIG_HOME, here a folder of the test's
    // own.
    env_.set("XDG_CONFIG_HOME", (tmp_.path() / "xdg").string());
    PasswordVault vault;  // default options: keyring first, then the file
    const auto started = std::chrono::steady_clock::now();
    auto stored = vault.protect("pw");
    ASSERT_TRUE(stored) << stored.error();
    // Without a session bus the keyring is not even asked: no waiting for a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_TRUE(stored->starts_with("kv1:f:"));
    EXPECT_EQ(mode_of(tmp_.path() / "xdg" / "org.keyvale.app" / secret::kKeyFileName), 0600);
}

TEST_F(VaultTest, RefusesChangedOrForeignStoredForms) {
    PasswordVault vault(file_only());
    auto stored = vault.protect("correct horse");
    ASSERT_TRUE(stored);

    std::string flipped = *stored;
    // Index 10 lies past the six-character "kv1:f:" prefix, so it changes the sealed body;
    // swapping 'A' and 'B' changes the byte whatever it was.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    std::string other_key;
    {
        // Another key folder means another key file, so the same password is sealed under a
        // different key.
        PasswordVault elsewhere(VaultOptions{.key_dir = tmp_.path() / "other"});
        other_key = *elsewhere.protect("correct horse");
    }
    const std::string cases[] = {
        flipped,
        stored->substr(0, stored->size() - 4),  // cut short
        "kv1:f:" + stored->substr(6, 20),      // too short for a box
        "kv1:f:not*base64",
        "kv1:x:" + stored->substr(6),           // unknown key source
        "kv9:f:" + stored->substr(6),
        "correct horse",                        // a clear password is not a stored form
        other_key,                              // sealed under another key
    };
    // Every refusal must start with the same phrase and must repeat neither the clear password nor
    // the sealed body (the text after "kv1:f:").
    for (const auto& bad : cases) {
        auto r = vault.unprotect(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().starts_with("cannot read the saved password")) << r.error();
        EXPECT_EQ(r.error().find("correct horse"), std::string::npos) << r.error();
        EXPECT_EQ(r.error().find(stored->substr(6)), std::string::npos) << r.error();
    }
}

TEST_F(VaultTest, RefusesAKeyFileOthersCouldReadOrThatIsNoKey) {
    const auto path = key_path();
    {
        PasswordVault vault(file_only());
        ASSERT_TRUE(vault.protect("x"));
    }
    struct Case {
        const char* what;
        // A plain function pointer is enough, since none of the spoiling lambdas captures
        // anything.
        void (*spoil)(const std::filesystem::path&);
        const char* says;
    };
    const Case cases[] = {
        {"readable by others", [](const std::filesystem::path& p) { ::chmod(p.c_str(), 0644); }, "mode must be 0600"},
        {"wrong size", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::app) << "more"; }, "does not hold a key"},
        {"a symbolic link",
         [](const std::filesystem::path& p) {
             // The path still exists, with a valid key behind it, but as a link, which the vault
             // must refuse to open.
             std::filesystem::rename(p, p.string() + ".real");
             std::filesystem::create_symlink(p.string() + ".real", p);
         },
         "cannot open the key file"},
    };
    for (const auto& c : cases) {
        // The sound bytes are taken before spoiling, so each case starts from the same key.
        const std::string saved = read_bytes(path);
        c.spoil(path);
        PasswordVault vault(file_only());
        auto r = vault.protect("x");
        ASSERT_FALSE(r) << c.what;
        EXPECT_NE(r.error().find(c.says), std::string::npos) << c.what << ": " << r.error();
        // Put a sound key file back for the next case.
        std::filesystem::remove(path);
        // Both names are removed, since the link case leaves the real file under ".real".
        std::filesystem::remove(path.string() + ".real");
        // The rewritten file gets the process's default mode, so it is made private again before
        // the next case.
        std::ofstream(path, std::ios::binary) << saved;
        ::chmod(path.c_str(), 0600);
    }
}

}  // namespace
