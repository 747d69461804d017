/*
 * Checks the manifest, downloads and verifies a release, and installs it, keeping a map from
 * handles to shared Release records. check makes a handle, reusing a Release that matches by
 * version, address and signature. download fills that Release's verified bytes, and install writes
 * them to the program's file. mu_ guards the map and every Release's bytes and installed flag,
 * while each Release's transfer mutex serializes its download and install. Where both are held,
 * transfer is taken before mu_, and no network or file work runs under mu_.
 */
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

// ("2.0.1", "linux-x86_64") gives "keyvale 2.0.1 linux-x86_64".
std::string release_comment(std::string_view version, std::string_view platform) {
    std::string out = "keyvale ";
    out += version;
    out += ' ';
    out += platform;
    return out;
}

struct Updater::Release {
    std::string version;  // as the manifest writes it
    Version parsed;
    PlatformRelease file;
    std::mutex transfer;  // one download or install of this release at a time
    // Under the updater's mu_: the bytes once verified, until installed or a
    // newer release verifies; and whether they were installed.
    std::shared_ptr<const std::string> verified;
    bool installed = false;

    // A manifest republished with any of these three changed gets a new Release, with no verified
    // bytes.
    bool same_as(const Manifest& m, const PlatformRelease& f) const {
        return version == m.version_text && file.url == f.url && file.signature == f.signature;
    }
};

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {}
Updater::~Updater() = default;

bool Updater::configured() const { return !options_.endpoint.empty() && !options_.public_key.empty(); }

std::shared_ptr<Updater::Release> Updater::find(std::int64_t handle) {
    std::lock_guard lock(mu_);
    auto it = handles_.find(handle);
    // The shared pointer keeps the Release alive even if check prunes the handle while a download
    // or install runs.
    return it == handles_.end() ? nullptr : it->second.release;
}

base::Result<std::optional<UpdateInfo>> Updater::check() {
    if (!configured()) {
        // Because the flag is static, the note is logged once per process, however many Updaters
        // or checks there are.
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
    // An equal or older version answers nothing before the platform is looked up. A manifest
    // without this platform therefore fails only when it offers something newer.
    if (compare_versions(manifest->version, *current) <= 0) return std::optional<UpdateInfo>();
    auto entry = manifest->platforms.find(options_.platform);
    if (entry == manifest->platforms.end())
        return base::fail("the release " + manifest->version_text + " has no build for " + options_.platform);

    UpdateInfo info{0, manifest->version_text, options_.current_version, manifest->pub_date, manifest->notes};
    std::lock_guard lock(mu_);
    // Every check makes a handle of its own (each dialog follows its own
    // download's progress); handles of one release share it.
    std::shared_ptr<Release> release;
    // Reusing the matching Release gives this handle the bytes already verified through an older
    // one.
    for (auto& [h, held] : handles_)
        if (held.release->same_as(*manifest, entry->second)) release = held.release;
    if (!release) {
        release = std::make_shared<Release>();
        release->version = manifest->version_text;
        release->parsed = manifest->version;
        release->file = entry->second;
    }
    info.handle = next_handle_++;
    handles_[info.handle] = Handle{std::move(release), false};
    // The oldest handles go once there are many, except those a page
    // downloaded through while their bytes are kept: its Install must work.
    for (auto it = handles_.begin(); handles_.size() > kMaxHandles && it->first != info.handle;) {
        if (it->second.downloaded && it->second.release->verified) ++it;
        else it = handles_.erase(it);
    }
    return std::optional<UpdateInfo>(std::move(info));
}

base::Status Updater::download(std::int64_t handle, const ProgressFn& progress) {
    auto release = find(handle);
    if (!release) return unknown_handle(handle);
    // Checked before a byte is fetched: a bad key is the build's fault, not the release's.
    auto key = parse_public_key(options_.public_key);
    if (!key) return base::fail(key.error());

    // This is held for the whole fetch, so another download or an install of this Release waits;
    // other releases are not blocked.
    std::lock_guard transfer(release->transfer);
    if (!is_https_url(release->file.url))
        return base::fail("refused to download the update from " + release->file.url + ": not an HTTPS address");

    // Fetched beside any bytes of this release verified before, which stay
    // until these verify in turn.
    std::string bytes;
    FetchHandlers handlers;
    handlers.on_start = [&](std::optional<std::uint64_t> length) {
        // Space is reserved only for a stated size within the limit, so a larger claimed size is
        // not allocated up front.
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

    auto discard = [&](const std::string& why) {
        base::log_write(base::LogLevel::warn, kLogTarget, "the download of " + release->version + " was discarded: " + why);
        return base::fail("the downloaded update was discarded: " + why);
    };
    auto comment = verify_signature(*key, release->file.signature, bytes);
    if (!comment) return discard(comment.error());
    const std::string expected = release_comment(release->version, options_.platform);
    // The exact match ties the file to this manifest's version and this platform, so a validly
    // signed file of another release is discarded here.
    if (*comment != expected)
        return discard("its signature is for \"" + *comment + "\", not for \"" + expected + "\"");

    auto verified = std::make_shared<const std::string>(std::move(bytes));
    std::vector<std::shared_ptr<const std::string>> dropped;  // freed outside the lock
    {
        std::lock_guard lock(mu_);
        release->verified = std::move(verified);
        // New bytes reset installed, so install writes them even if an earlier copy of this
        // release was installed.
        release->installed = false;
        if (auto it = handles_.find(handle); it != handles_.end()) it->second.downloaded = true;
        // A newer release replaces older ones; others stay as they are.
        for (auto& [h, held] : handles_) {
            Release& other = *held.release;
            // Only strictly older releases lose their bytes. Those buffers are moved into
            // `dropped`, so their memory is freed when it goes out of scope, after mu_ is
            // released.
            if (other.verified && compare_versions(other.parsed, release->parsed) < 0)
                dropped.push_back(std::move(other.verified));
        }
    }
    // This is sent only after the bytes are stored, so a listener that sees it can call install.
    progress({ProgressEvent::Kind::finished, std::nullopt, 0});
    return base::ok();
}

base::Status Updater::install(std::int64_t handle) {
    auto release = find(handle);
    if (!release) return unknown_handle(handle);
    std::lock_guard transfer(release->transfer);
    std::shared_ptr<const std::string> bytes;
    {
        std::lock_guard lock(mu_);
        // Installed already, from another dialog: the program's file holds it.
        if (release->installed) return base::ok();
        // Copying the pointer keeps the bytes alive while they are written, even if another
        // download drops them from the Release.
        bytes = release->verified;
    }
    if (!bytes) return base::fail("the update " + release->version + " has not been downloaded");

    std::filesystem::path target = options_.install_path;
    if (target.empty()) {
        auto running = running_program_path();
        if (!running) return base::fail(running.error());
        target = *running;
    }
    // A failure returns before verified and installed are touched, so install can be tried again.
    if (auto replaced = replace_program(target, *bytes); !replaced) return replaced;
    base::log_write(base::LogLevel::info, kLogTarget,
                    "installed " + release->version + " at " + target.string() + "; it runs from the next start");
    std::lock_guard lock(mu_);
    // The bytes are reset only if the Release still holds them; a newer release's download may
    // have dropped them meanwhile.
    if (release->verified == bytes) release->verified.reset();
    release->installed = true;
    return base::ok();
}

}  // namespace update
