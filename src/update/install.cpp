/*
 * Finds the running program's file and replaces a file with new bytes. replace_program checks that
 * the target is a regular file the user may replace, then writes the bytes to a hidden temporary
 * file in the same folder. It copies the mode, flushes and closes that file, and renames it over
 * the target. After the temporary file exists, every failure removes it.
 */
#include "update/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/identity.hpp"
#include "base/write_all.hpp"

namespace update {

namespace {

// The error number comes in as an argument because callers must save errno before close or unlink
// overwrite it.
base::Failure<std::string> errno_failure(const std::string& what, int err) {
    return base::fail("couldn't install the update: " + what + ": " + std::strerror(err));
}

}  // namespace

base::Result<std::filesystem::path> running_program_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return base::fail("couldn't find the program's file: " + ec.message());
    // The file was replaced or removed since this process started.
    constexpr std::string_view deleted = " (deleted)";
    // Linux appends " (deleted)" to this link's text once the file it named is gone, so the path
    // no longer names this program.
    if (path.native().ends_with(deleted))
        return base::fail("couldn't install the update: the program's file " + path.string() +
                          " has been removed or replaced since it started; restart the program first");
    return path;
}

base::Status replace_program(const std::filesystem::path& target, std::string_view bytes) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return errno_failure(target.string(), errno);
    if (!S_ISREG(st.st_mode))
        return base::fail("couldn't install the update: " + target.string() + " is not a regular file");

    const auto folder = target.parent_path();
    // The folder needs write and search permission both for creating the temporary file and for
    // the rename.
    if (::access(target.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0)
        return base::fail(std::string(base::kProductName) + " at " + target.string() +
                          " can't be replaced by this user (it was installed for the whole system): "
                          "update it through your package manager");

    // For /opt/kv/keyvale this is /opt/kv/.keyvale.update-XXXXXX. mkostemp rewrites the six X's in
    // place, so `temp` must be a mutable string.
    std::string temp = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno_failure("create a file in " + folder.string(), errno);
    auto abandon = [&](const std::string& what) {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return errno_failure(what, err);
    };
    if (!base::write_all(fd, bytes)) return abandon("write " + temp);
    // The low twelve bits keep the permissions plus the setuid, setgid and sticky bits, without
    // the file type.
    if (::fchmod(fd, st.st_mode & 07777) != 0) return abandon("set the mode of " + temp);
    // The file is flushed before the rename so the target path never names a file whose bytes are
    // not yet on disk.
    if (::fsync(fd) != 0) return abandon("flush " + temp);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return errno_failure("write " + temp, err);
    }
    // On one file system the rename swaps the name in one step. If it fails, the target still
    // holds the old program.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return errno_failure("replace " + target.string(), err);
    }
    // Make the rename itself durable.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return base::ok();
}

}  // namespace update
