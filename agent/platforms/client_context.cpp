/*
 * Implements a working file on disk and a configuration held in maps. DiskFile reads and writes
 * its path and names a lock file beside it. MapConfig guards its named values and working files
 * with one mutex, so any thread may read or set them.
 */
#include "agent/platforms/client_context.hpp"

#include <stdexcept>

#include "agent/base/files.hpp"

namespace lumar::platforms {

bool DiskFile::exists() const { return std::filesystem::exists(path_); }

// Throws no_such_file_or_directory when files::read returns nothing, so a missing file is told
// apart from empty content.
std::string DiskFile::read() const {
    auto text = files::read(path_);
    if (!text)
        throw std::filesystem::filesystem_error("working file missing", path_,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    return *text;
}

void DiskFile::write(std::string_view text) { files::write_private(path_, text); }

// "session.json" becomes "session.lock", and a path without an extension gets ".lock" appended.
std::filesystem::path DiskFile::lock_path() const {
    auto lock = path_;
    lock.replace_extension(".lock");
    return lock;
}

// An unknown name gives "" here, while file() throws out_of_range for an unknown name.
std::string MapConfig::value(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

// A shared pointer is returned, so the caller's file stays alive after set_file replaces it.
std::shared_ptr<WorkingFile> MapConfig::file(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(name);
    if (it == files_.end()) throw std::out_of_range("no working file " + std::string(name));
    return it->second;
}

void MapConfig::set(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[name] = value;
}

void MapConfig::set_file(const std::string& name, std::shared_ptr<WorkingFile> file) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(file);
}

}  // namespace lumar::platforms
