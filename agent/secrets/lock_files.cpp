/*
 * Low-level disk steps for the phone lock, built on POSIX open, write, fsync and close. fail turns
 * the current errno into a std::filesystem::filesystem_error, so each helper throws one exception
 * type. erase_file catches that type and reduces it to a warning that carries only the error kind.
 */
#include "agent/secrets/lock_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "agent/base/log.hpp"
#include "agent/secrets/texts.hpp"

namespace lumar::secrets::lock {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view LOCK_FILES_LOG = "lock";

[[noreturn]] void fail(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void sync_path(const fs::path& path, int flags) {
    // An empty path, which parent_path gives for a bare file name, stands for the current
    // directory.
    int fd = ::open(path.empty() ? "." : path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) fail("open for sync", path);
    int rc = ::fsync(fd);
    // errno is saved before close, which may change it, and restored so that fail reports the
    // fsync error.
    int err = errno;
    ::close(fd);
    if (rc != 0) {
        errno = err;
        fail("sync", path);
    }
}

void overwrite_with_zeros(const fs::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) fail("open for erasing", file);
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // Zeros are written in 64 KiB chunks up to the size fstat reported. If fstat fails, the loop
    // and the fsync are skipped and the function goes straight to fail.
    std::vector<char> zeros(65536, 0);
    off_t left = ok ? st.st_size : 0;
    while (ok && left > 0) {
        ssize_t n = ::write(fd, zeros.data(), static_cast<std::size_t>(std::min<off_t>(left, zeros.size())));
        // An interrupted write is retried, while a zero or failed write ends the loop as a
        // failure.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        left -= n;
    }
    ok = ok && ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (!ok) {
        errno = err;
        fail("overwrite", file);
    }
}

}  // namespace

void flush_to_disk(const fs::path& file) {
    sync_path(file, O_RDONLY);
    // The folder is synced as well so that the file's directory entry is also on disk.
    sync_path(file.parent_path(), O_RDONLY | O_DIRECTORY);
}

void erase_file(const fs::path& file) {
    std::error_code ec;
    // symlink_status does not follow links. A path that does not exist is neither a regular file
    // nor a link, so it returns without logging.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) {
        // A symbolic link is removed, never followed: only our own file is overwritten.
        if (fs::is_symlink(fs::symlink_status(file, ec)) && !fs::remove(file, ec) && ec)
            log::warning(LOCK_FILES_LOG, "{}OSError", texts::FILE_NOT_REMOVED);
        return;
    }
    // A failed overwrite is only logged, and the removal below is still attempted.
    try {
        overwrite_with_zeros(file);
    } catch (const fs::filesystem_error&) {
        log::warning(LOCK_FILES_LOG, "{}OSError", texts::FILE_NOT_WIPED);
    }
    if (!fs::remove(file, ec) && ec) log::warning(LOCK_FILES_LOG, "{}OSError", texts::FILE_NOT_REMOVED);
}

}  // namespace lumar::secrets::lock
