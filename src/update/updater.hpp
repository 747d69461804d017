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

#include "base/result.hpp"

namespace update {

struct UpdaterOptions {
    std::string endpoint;    // https: address of the release manifest
    std::string public_key;  // minisign public key (see minisign.hpp for the forms)
    std::string platform = "linux-x86_64";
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
    // discarded; only the latest verified release is kept.
    base::Status download(std::int64_t handle, const ProgressFn& progress);

    // Replaces the program with the verified release of `handle`.
    base::Status install(std::int64_t handle);

private:
    struct Release;
    std::shared_ptr<Release> find(std::int64_t handle);

    const UpdaterOptions options_;
    std::mutex mu_;
    std::map<std::int64_t, std::shared_ptr<Release>> releases_;
    std::int64_t next_handle_ = 1;
};

}  // namespace update
