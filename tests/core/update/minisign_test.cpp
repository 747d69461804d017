// Signature verification: both signing forms, the key and signature in
// their file form and in Base64, the verified trusted comment, every way a
// signature may fail; and the same against the minisign tool, when
// installed, both ways round.
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_signer.hpp"

namespace {

using update_testing::SignOptions;
using update_testing::TestKey;
using update_testing::to_base64;

// The bytes signed and verified throughout, also written as the release file for the tool tests.
const std::string kData = "the release, byte for byte\n";

TEST(Minisign, VerifiesBothFormsInEveryEncoding) {
    TestKey signer;
    // The key is accepted both as the one-line setting and as the key file text, and each form
    // must yield the signer's id.
    for (const auto& key_text : {signer.public_key_setting(), signer.public_key_file()}) {
        auto key = update::parse_public_key(key_text);
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(key->key_id, signer.id());
        for (bool prehashed : {true, false}) {
            SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
            std::string sig = signer.sign(kData, {.prehashed = prehashed});
            auto plain = update::verify_signature(*key, sig, kData);
            ASSERT_TRUE(plain) << plain.error();
            // A successful verification returns the trusted comment, which must equal the default
            // one the signer used.
            EXPECT_EQ(*plain, SignOptions{}.trusted_comment);  // the verified comment, byte for byte
            // The whole signature text in Base64 is also accepted and gives the same comment.
            auto encoded = update::verify_signature(*key, to_base64(sig), kData);
            ASSERT_TRUE(encoded) << encoded.error();
            EXPECT_EQ(*encoded, *plain);
        }
    }
}

TEST(Minisign, RefusesWithTheReason) {
    TestKey signer, stranger;
    auto key = update::parse_public_key(signer.public_key_setting());
    ASSERT_TRUE(key);
    std::array<unsigned char, 8> other_id = signer.id();
    // Flipping the lowest bit of the first byte gives an id that differs from the signer's by one
    // bit.
    other_id[0] ^= 1;
    std::string good = signer.sign(kData);
    std::string broken_comment = good;
    // Replacing these twelve characters changes only their last one, inside the trusted comment.
    // The check of the comment's own signature is therefore the one that fails.
    broken_comment.replace(broken_comment.find("file:keyvale"), 12, "file:keyvalf");

    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        std::string error;
    } table[] = {
        {"tampered data", good, kData + "!", "the signature does not match the downloaded release"},
        {"tampered data, legacy", signer.sign(kData, {.prehashed = false}), "x" + kData,
         "the signature does not match the downloaded release"},
        {"another key", stranger.sign(kData), kData,
         "the release is signed with key " + update::key_id_text(stranger.id()) + ", but this program trusts key " +
             update::key_id_text(signer.id())},
        {"right id, wrong key", stranger.sign(kData, {.key_id = &signer.id()}), kData,
         "the signature does not match the downloaded release"},
        {"another key id", signer.sign(kData, {.key_id = &other_id}), kData, "is signed with key"},
        {"broken trusted comment", broken_comment, kData, "trusted comment does not verify"},
        {"not a signature", "hello", kData, "the release signature can't be read"},
        {"three lines", good.substr(0, good.rfind('\n', good.size() - 2)), kData, "can't be read"},
    };
    for (auto& c : table) {
        SCOPED_TRACE(c.name);
        auto verified = update::verify_signature(*key, c.signature, c.data);
        ASSERT_FALSE(verified);
        EXPECT_NE(verified.error().find(c.error), std::string::npos) << verified.error();
    }
}

TEST(Minisign, RefusesAKeyThatIsNotOne) {
    // All three texts, the Base64 one included, must give this one message.
    for (const char* text : {"", "not a key", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKeAo="}) {
        auto key = update::parse_public_key(text);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error(), "the update public key is not a minisign public key");
    }
}

// The minisign tool and this code read each other's signatures.
class MinisignTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole fixture is skipped when the minisign tool is not on the PATH.
        if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
        // The process id in the directory name keeps test processes running at the same time
        // apart.
        dir_ = std::filesystem::temp_directory_path() / ("keyvale-minisign-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "release", std::ios::binary) << kData;
    }
    void TearDown() override {
        // dir_ is empty when SetUp skipped before setting it, and nothing is removed then.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    // Each command runs inside dir_, so the relative file names resolve there. The return value is
    // std::system's status, which is 0 on success.
    int run(const std::string& cmd) { return std::system(("cd " + dir_.string() + " && " + cmd).c_str()); }
    std::string read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_;
};

TEST_F(MinisignTool, ItsSignaturesVerifyHere) {
    // Generates a key pair with an unencrypted secret key, overwriting any files left from an
    // earlier run.
    ASSERT_EQ(run("minisign -G -W -f -p k.pub -s k.key >/dev/null"), 0);
    // The tool's key file is Base64-encoded first, which exercises the encoded form of the key.
    auto key = update::parse_public_key(to_base64(read("k.pub")));
    ASSERT_TRUE(key) << key.error();
    ASSERT_EQ(run("minisign -S -s k.key -m release -x hashed.minisig -t 'a comment' >/dev/null"), 0);
    // -l makes the tool sign the legacy way, so both forms come from the tool.
    ASSERT_EQ(run("minisign -S -l -s k.key -m release -x legacy.minisig -t 'a comment' >/dev/null"), 0);
    for (const char* sig : {"hashed.minisig", "legacy.minisig"}) {
        SCOPED_TRACE(sig);
        auto verified = update::verify_signature(*key, to_base64(read(sig)), kData);
        ASSERT_TRUE(verified) << verified.error();
        EXPECT_EQ(*verified, "a comment");
        // The raw file form of the signature must be refused for data with one byte added.
        EXPECT_FALSE(update::verify_signature(*key, read(sig), kData + " "));
    }
}

TEST_F(MinisignTool, OurSignaturesVerifyThere) {
    TestKey signer;
    std::ofstream(dir_ / "k.pub") << signer.public_key_file();
    for (bool prehashed : {true, false}) {
        // Overwritten on each pass; minisign -V reads release.minisig next to the release by
        // default.
        std::ofstream(dir_ / "release.minisig") << signer.sign(kData, {.prehashed = prehashed});
        EXPECT_EQ(run("minisign -V -q -p k.pub -m release"), 0) << (prehashed ? "prehashed" : "legacy");
    }
}

}  // namespace
