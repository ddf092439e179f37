// A lock held by the operating system on an open file: a crashed process or a power
// cut releases it by itself, so a stale lock can never block a start. Any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace lumar::os {

class FileLock {
public:
    // Takes the lock without waiting; nullopt when another process holds it.
    static std::optional<FileLock> try_hold(const std::filesystem::path& file);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace lumar::os
