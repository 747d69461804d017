#include "update/updater.hpp"

#include <vector>

#include "base/log.hpp"
#include "update/https.hpp"
#include "update/install.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

namespace update {

namespace {

constexpr const char* kLogTarget = "updater";
constexpr std::size_t kMaxHandles = 16;

base::Failure<std::string> unknown_handle(std::int64_t handle) {
    return base::fail("no update with handle " + std::to_string(handle) + ": check for updates again");
}

}  // namespace

struct Updater::Release {
    std::string version;
    PlatformRelease file;
    std::mutex mu;  // one download or install of this release at a time
    std::string bytes;
    bool verified = false;
};

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {}
Updater::~Updater() = default;

bool Updater::configured() const { return !options_.endpoint.empty() && !options_.public_key.empty(); }

std::shared_ptr<Updater::Release> Updater::find(std::int64_t handle) {
    std::lock_guard lock(mu_);
    auto it = releases_.find(handle);
    return it == releases_.end() ? nullptr : it->second;
}

base::Result<std::optional<UpdateInfo>> Updater::check() {
    if (!configured()) {
        static std::once_flag said;
        std::call_once(said, [] {
            base::log_write(base::LogLevel::info, kLogTarget,
                            "updates are not configured in this build: no update endpoint or public key");
        });
        return std::optional<UpdateInfo>();
    }
    auto current = parse_version(options_.current_version);
    if (!current)
        return base::fail("the running version \"" + options_.current_version + "\" is not a semantic version");

    std::string body;
    FetchHandlers handlers;
    handlers.on_data = [&body](std::string_view bytes) { body.append(bytes); };
    auto status = https_get(options_.endpoint, {options_.ca_file, options_.max_manifest_bytes}, handlers);
    if (!status) return base::fail(status.error());
    if (*status == 204) return std::optional<UpdateInfo>();
    if (*status < 200 || *status > 299)
        return base::fail("the update server answered " + std::to_string(*status) + " for " + options_.endpoint);

    auto manifest = parse_manifest(body);
    if (!manifest) return base::fail(manifest.error());
    if (compare_versions(manifest->version, *current) <= 0) return std::optional<UpdateInfo>();
    auto entry = manifest->platforms.find(options_.platform);
    if (entry == manifest->platforms.end())
        return base::fail("the release " + manifest->version_text + " has no build for " + options_.platform);

    auto release = std::make_shared<Release>();
    release->version = manifest->version_text;
    release->file = entry->second;
    UpdateInfo info{0, manifest->version_text, options_.current_version, manifest->pub_date, manifest->notes};
    {
        std::lock_guard lock(mu_);
        info.handle = next_handle_++;
        releases_[info.handle] = std::move(release);
        // Every check makes a handle; the oldest go once there are many.
        while (releases_.size() > kMaxHandles) releases_.erase(releases_.begin());
    }
    return std::optional<UpdateInfo>(std::move(info));
}

base::Status Updater::download(std::int64_t handle, const ProgressFn& progress) {
    auto release = find(handle);
    if (!release) return unknown_handle(handle);
    // Checked before a byte is fetched: a bad key is the build's fault, not the release's.
    auto key = parse_public_key(options_.public_key);
    if (!key) return base::fail(key.error());

    std::lock_guard release_lock(release->mu);
    release->bytes.clear();
    release->verified = false;
    if (!is_https_url(release->file.url))
        return base::fail("refused to download the update from " + release->file.url + ": not an HTTPS address");

    std::string bytes;
    FetchHandlers handlers;
    handlers.on_start = [&](std::optional<std::uint64_t> length) {
        if (length && *length <= options_.max_release_bytes) bytes.reserve(*length);
        progress({ProgressEvent::Kind::started, length, 0});
    };
    handlers.on_data = [&](std::string_view chunk) {
        bytes.append(chunk);
        progress({ProgressEvent::Kind::progress, std::nullopt, chunk.size()});
    };
    auto status = https_get(release->file.url, {options_.ca_file, options_.max_release_bytes}, handlers);
    if (!status) return base::fail("couldn't download the update: " + status.error());
    if (*status < 200 || *status > 299)
        return base::fail("couldn't download the update: the server answered " + std::to_string(*status) + " for " +
                          release->file.url);

    if (auto verified = verify_signature(*key, release->file.signature, bytes); !verified) {
        base::log_write(base::LogLevel::warn, kLogTarget,
                        "the download of " + release->version + " was discarded: " + verified.error());
        return base::fail("the downloaded update was discarded: " + verified.error());
    }
    release->bytes = std::move(bytes);
    release->verified = true;
    progress({ProgressEvent::Kind::finished, std::nullopt, 0});

    // Only one verified release is held: drop the bytes of any other. A
    // release busy elsewhere is skipped (its own end clears this one).
    std::vector<std::shared_ptr<Release>> others;
    {
        std::lock_guard lock(mu_);
        for (auto& [h, r] : releases_)
            if (h != handle) others.push_back(r);
    }
    for (auto& other : others) {
        std::unique_lock other_lock(other->mu, std::try_to_lock);
        if (!other_lock) continue;
        other->bytes = std::string();
        other->verified = false;
    }
    return base::ok();
}

base::Status Updater::install(std::int64_t handle) {
    auto release = find(handle);
    if (!release) return unknown_handle(handle);
    std::lock_guard release_lock(release->mu);
    if (!release->verified) return base::fail("the update " + release->version + " has not been downloaded");

    std::filesystem::path target = options_.install_path;
    if (target.empty()) {
        auto running = running_program_path();
        if (!running) return base::fail(running.error());
        target = *running;
    }
    if (auto replaced = replace_program(target, release->bytes); !replaced) return replaced;
    base::log_write(base::LogLevel::info, kLogTarget,
                    "installed " + release->version + " at " + target.string() + "; it runs from the next start");
    release->bytes.clear();
    release->bytes.shrink_to_fit();
    release->verified = false;
    return base::ok();
}

}  // namespace update
