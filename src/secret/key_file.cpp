/*
 * Loads the password key from a file in a private folder, or creates one when the file is missing.
 * load_or_create_key_file first builds the folder chain with make_private_dir and then calls
 * read_key_file. When that finds no file, it makes a random key and hands it to create_key_file,
 * which writes the key under a temporary name and links it into place. A link that finds the file
 * already present sends the loop back to read the key that got there first. Each failure comes
 * back as a text naming the path and, where a system call failed, its error message.
 */
#include "secret/key_file.hpp"

#include "base/xdg_paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/identity.hpp"
#include "base/write_all.hpp"

namespace secret {

namespace fs = std::filesystem;

namespace {

std::string errno_text(const std::string& what, const fs::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

// Creates each missing folder of `dir` with mode 0700; folders that exist
// already are left as they are.
base::Status make_private_dir(const fs::path& dir) {
    // `built` grows one component at a time, so "/home/u/.config/app" is checked as "/", "/home",
    // "/home/u" and so on, and only the missing ones are made.
    fs::path built;
    for (const auto& part : dir) {
        built /= part;
        struct stat st {};
        if (::stat(built.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return base::fail(built.string() + " is not a folder");
            continue;
        }
        // A stat failure other than ENOENT is reported as is. EEXIST from mkdir is accepted
        // because another process may create the same folder between the stat and the mkdir.
        if (errno != ENOENT || (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)) {
            const int err = errno;
            return base::fail(errno_text("cannot create the folder", built, err));
        }
    }
    return base::ok();
}

// 1: read, 0: no such file, -1: failure (text in `error`).
int read_key_file(const fs::path& path, Key& key, std::string& error) {
    // O_NOFOLLOW makes the open fail when the last name is a symbolic link, so a link is not
    // followed to some other file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return 0;
        error = errno_text("cannot open the key file", path, err);
        return -1;
    }
    struct stat st {};
    int rc = 1;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        error = errno_text("cannot read the key file", path, err);
        rc = -1;
    } else if (!S_ISREG(st.st_mode)) {
        error = "the key file " + path.string() + " is not a regular file";
        rc = -1;
    } else if (st.st_uid != ::geteuid()) {
        error = "the key file " + path.string() + " belongs to another user";
        rc = -1;
    } else if ((st.st_mode & 077) != 0) {
        error = "the key file " + path.string() + " can be read by other users (its mode must be 0600)";
        rc = -1;
    } else if (st.st_size != static_cast<off_t>(Key::size())) {
        error = "the key file " + path.string() + " does not hold a key";
        rc = -1;
    } else {
        std::size_t got = 0;
        // Reads until all Key::size() bytes are in, retrying on EINTR. An error or an early end of
        // file leaves `got` short and is caught by the check below.
        while (got < Key::size()) {
            const ssize_t n = ::read(fd, key.data() + got, Key::size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got != Key::size()) {
            error = "the key file " + path.string() + " does not hold a key";
            rc = -1;
        }
    }
    ::close(fd);
    return rc;
}

// Writes a new key under a temporary name and links it to `path`. Linking
// fails when `path` exists, so a key written by someone else first wins.
// 1: created, 0: another one exists now, -1: failure.
int create_key_file(const fs::path& path, const Key& key, std::string& error) {
    std::string tmpl = (path.parent_path() / ".password.key.XXXXXX").string();
    // mkostemp replaces the six X's with a unique suffix in the same folder as `path`, which keeps
    // the link below within one file system.
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        const int err = errno;
        error = errno_text("cannot create the key file in", path.parent_path(), err);
        return -1;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), Key::size());
    // fsync puts the bytes on disk before link gives the file its real name. errno is saved right
    // after this chain, before close can change it.
    const bool written = ::fchmod(fd, 0600) == 0 && base::write_all(fd, bytes) && ::fsync(fd) == 0;
    const int write_err = errno;
    ::close(fd);
    int rc = 1;
    if (!written) {
        error = errno_text("cannot write the key file", path, write_err);
        rc = -1;
    } else if (::link(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        if (err == EEXIST) {
            rc = 0;
        } else {
            error = errno_text("cannot create the key file", path, err);
            rc = -1;
        }
    }
    ::unlink(tmpl.c_str());
    return rc;
}

}  // namespace

fs::path default_key_dir() { return base::config_folder(); }

base::Result<Key> load_or_create_key_file(const fs::path& dir) {
    if (auto made = make_private_dir(dir); !made) return base::fail(made.error());
    const fs::path path = dir / kKeyFileName;
    std::string error;
    Key key;
    // Two rounds at most: when another program links its key first, read that one.
    for (int round = 0; round < 2; ++round) {
        const int got = read_key_file(path, key, error);
        if (got == 1) return key;
        if (got < 0) return base::fail(error);
        const Key fresh = Key::random();
        const int made = create_key_file(path, fresh, error);
        if (made == 1) return fresh;
        if (made < 0) return base::fail(error);
    }
    // Reached only when both rounds found no file and both links then failed with EEXIST, for
    // example when the file is removed again between a link and the next read.
    return base::fail("cannot create the key file " + path.string());
}

}  // namespace secret
