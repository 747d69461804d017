#pragma once
// The program's own updater: check the release manifest, download the
// release for this platform with progress, verify its minisign signature,
// and install it over the running program.
//
//   check()      → nothing, or the newer release with a handle
//   download(h)  → Started, Progress…, Finished; the bytes are kept only
//                  when their signature verifies
//   install(h)   → the verified bytes replace the program's file
//
// The signature covers the file's bytes, and its trusted comment (signed as
// well) must say which release the file is, exactly:
//
//   keyvale <version> <platform>        e.g. "keyvale 2.0.1 linux-x86_64"
//
// with the manifest's version text and this program's platform key
// (platform.hpp). A release whose comment names another version or
// platform is refused: whoever controls the manifest can't serve an older
// signed build as a newer one, nor one built for another processor.
// scripts/release-sign writes that comment.
//
// A verified release is kept until it is installed or a newer release
// verifies: two dialogs (in two tabs) may each download and install, a
// check made meanwhile does not drop it, and downloading it again keeps the
// verified bytes until the new ones verify. Checks that find the same
// release (version, address and signature) share it.
//
// A build without an endpoint or a public key has no updates: check answers
// "nothing" without touching the network and says so once in the log.
//
// Every member may be called from any thread; calls run as long as their
// transfer takes (they are meant for worker threads).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "update/platform.hpp"

namespace update {

struct UpdaterOptions {
    std::string endpoint;    // https: address of the release manifest
    std::string public_key;  // minisign public key (see minisign.hpp for the forms)
    std::string platform = build_platform();  // the manifest's key of this program's files
    std::string current_version;
    // Authorities trusted besides the system's (a test's own); empty in the program.
    std::filesystem::path ca_file;
    // The file an install replaces; empty: the running program's file.
    std::filesystem::path install_path;
    std::uint64_t max_manifest_bytes = 1 << 20;
    std::uint64_t max_release_bytes = std::uint64_t(1) << 30;
};

struct UpdateInfo {
    std::int64_t handle = 0;
    std::string version;
    std::string current_version;
    std::string date;
    std::string body;
};

struct ProgressEvent {
    enum class Kind { started, progress, finished };
    Kind kind = Kind::started;
    std::optional<std::uint64_t> content_length;  // started
    std::uint64_t chunk_length = 0;               // progress
};
using ProgressFn = std::function<void(const ProgressEvent&)>;

class Updater {
public:
    explicit Updater(UpdaterOptions options);
    ~Updater();

    bool configured() const;

    base::Result<std::optional<UpdateInfo>> check();

    // Fetches the release of `handle`, reporting progress as it arrives, and
    // verifies it. "Finished" comes only once the signature has verified, so
    // a release that fails ends the events without it. Failed bytes are
    // discarded; bytes of the same release verified before stay.
    base::Status download(std::int64_t handle, const ProgressFn& progress);

    // Replaces the program with the verified release of `handle`.
    base::Status install(std::int64_t handle);

private:
    struct Release;
    struct Handle {
        std::shared_ptr<Release> release;
        bool downloaded = false;  // a download through this handle verified
    };
    std::shared_ptr<Release> find(std::int64_t handle);

    const UpdaterOptions options_;
    std::mutex mu_;  // the handles, and every release's verified bytes
    std::map<std::int64_t, Handle> handles_;
    std::int64_t next_handle_ = 1;
};

// The trusted comment a release's signature must carry.
std::string release_comment(std::string_view version, std::string_view platform);

}  // namespace update
