#include "agent/core/single_instance.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"

namespace lumar::core {

namespace fs = std::filesystem;

std::optional<os::FileLock> hold(const fs::path& home) {
    fs::create_directories(home);
    const fs::path file = home / LOCK_NAME;
    // The lock alone cannot tell a copy that holds it from a file we may not open (a
    // folder of that name, a file of another account); only the first means another copy.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw fs::filesystem_error("lock file", file, std::error_code(errno, std::generic_category()));
    ::close(fd);
    return os::FileLock::try_hold(file);
}

void ask_show(const fs::path& home) {
    std::ofstream out(home / SHOW_NAME, std::ios::binary | std::ios::trunc);
    out << "1";
    out.close();
    if (!out) log::warning(log::ROOT, "первую копию не позвать: {}", "OSError");
}

std::jthread watch_show(const fs::path& home, std::function<void()> show, std::chrono::milliseconds every) {
    std::error_code ignored;
    fs::remove(home / SHOW_NAME, ignored);
    return std::jthread([file = home / SHOW_NAME, show = std::move(show), every](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "show-settings");
        std::mutex mutex;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
            {
                std::unique_lock lock(mutex);
                if (wake.wait_for(lock, stop, every, [] { return false; })) break;
            }
            if (stop.stop_requested()) break;
            std::error_code ec;
            if (!fs::remove(file, ec)) continue;  // no request waiting
            try {
                show();
            } catch (const std::exception& e) {
                log::warning(log::ROOT, "страница настройки не открылась: {}", error_kind(e));
            }
        }
    });
}

}  // namespace lumar::core
