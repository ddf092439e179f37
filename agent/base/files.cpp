#include "agent/base/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <system_error>

namespace lumar::files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

void sync_dir(const fs::path& dir) {
    Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

const char* const TEMP_MARK = ".new";

bool whole_number(std::string_view text, long long& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The writer's process id in a temporary's name after "name.new." ("PID.N"), or 0 when
// the name is not one of write_private's.
pid_t writer_of(std::string_view tail) {
    const auto dot = tail.find('.');
    long long pid = 0, n = 0;
    if (dot == std::string_view::npos || !whole_number(tail.substr(0, dot), pid) ||
        !whole_number(tail.substr(dot + 1), n) || pid <= 0)
        return 0;
    return static_cast<pid_t>(pid);
}

// A name no other write uses: other processes differ in the process id, other threads
// and other calls of this process in the number.
fs::path own_temporary(const fs::path& path) {
    static std::atomic<unsigned long long> next{0};
    fs::path tmp = path;
    tmp += std::string(TEMP_MARK) + "." + std::to_string(::getpid()) + "." + std::to_string(next++);
    return tmp;
}

// Temporaries of writers that died mid-write would otherwise lie beside the file for
// good; those of live writers (this process included) are left alone.
void remove_dead_temporaries(const fs::path& path) {
    const std::string prefix = path.filename().string() + TEMP_MARK + ".";
    for (const fs::path& tmp : temporaries_of(path)) {
        const std::string name = tmp.filename().string();
        if (!name.starts_with(prefix)) continue;
        const pid_t pid = writer_of(std::string_view(name).substr(prefix.size()));
        if (pid != 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(tmp.c_str());
    }
}

}  // namespace

std::vector<fs::path> temporaries_of(const fs::path& path) {
    std::vector<fs::path> found;
    const fs::path dir = path.parent_path();
    const std::string plain = path.filename().string() + TEMP_MARK;
    std::error_code ec;
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == plain || (name.starts_with(plain + ".") && writer_of(std::string_view(name).substr(plain.size() + 1))))
            found.push_back(dir / name);
    }
    return found;
}

void write_private(const fs::path& path, std::string_view data) {
    remove_dead_temporaries(path);
    const fs::path tmp = own_temporary(path);
    // Only a process that had this very id before can have left this name; O_EXCL below
    // then guarantees that the file we write was created by us with 0600, not opened
    // after someone else made it.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) fail("remove stale temporary file", tmp, errno);
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) fail("create temporary file", tmp, errno);
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::unlink(tmp.c_str());
            fail("write temporary file", tmp, err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail("sync temporary file", tmp, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail("replace file", path, err);
    }
    sync_dir(path.parent_path());
}

void make_private_dir(const fs::path& dir) {
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) break;
        if (errno != ENOENT) fail("look at folder", p, errno);
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    // Outermost first. mkdir's mode passes through the umask, which may take bits away,
    // so each new folder is set to 0700 before anything is made inside it.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;  // made meanwhile by someone else: not ours to change
            fail("create folder", *it, errno);
        }
        if (::chmod(it->c_str(), 0700) != 0) fail("make folder private", *it, errno);
    }
    if (::chmod(dir.c_str(), 0700) != 0) fail("make folder private", dir, errno);
}

std::optional<std::string> read(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("open file", path, errno);
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read file", path, errno);
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

}  // namespace lumar::files
