/*
 * Implements a working file two ways. DiskFile maps each operation onto the filesystem. MemFile
 * keeps the text in a mutex-guarded optional and wipes the old text whenever it is overwritten,
 * removed or cleared. Both report absence by throwing filesystem_error with
 * no_such_file_or_directory. replace() renames when both files are on disk, and otherwise copies
 * the text into the target and removes the source.
 */
#include "agent/secrets/working_file.hpp"

#include <system_error>

#include "agent/base/files.hpp"
#include "agent/secrets/crypto.hpp"
#include "agent/secrets/texts.hpp"

namespace lumar::secrets {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void missing(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::make_error_code(std::errc::no_such_file_or_directory));
}

// Appends to the whole file name, so "a.json" with ".tmp" becomes "a.json.tmp" rather than
// changing the extension.
fs::path sibling(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

}  // namespace

bool DiskFile::exists() const { return fs::exists(path_); }

std::string DiskFile::read_text() const {
    auto text = files::read(path_);
    if (!text) missing("read working file", path_);
    return std::move(*text);
}

void DiskFile::write_text(std::string_view text) { files::write_private(path_, text); }

void DiskFile::set_mode(fs::perms mode) { fs::permissions(path_, mode, fs::perm_options::replace); }

void DiskFile::remove(bool missing_ok) {
    // fs::remove returns false when there was nothing to remove; that is an error only without
    // missing_ok.
    if (!fs::remove(path_) && !missing_ok) missing("remove working file", path_);
}

void DiskFile::replace(WorkingFile& target) {
    // When both files are on disk, a rename moves the content without the text passing through
    // memory.
    if (auto* disk = dynamic_cast<DiskFile*>(&target)) {
        fs::rename(path_, disk->path_);
        return;
    }
    std::string text = read_text();
    target.write_text(text);
    wipe_string(text);
    remove();
}

std::shared_ptr<WorkingFile> DiskFile::with_suffix(std::string_view suffix) const {
    return std::make_shared<DiskFile>(sibling(path_, suffix));
}

MemFile::MemFile(fs::path stands_for, WriteHook on_write)
    : path_(std::move(stands_for)), on_write_(std::move(on_write)) {}

bool MemFile::exists() const {
    std::lock_guard hold(mutex_);
    return text_.has_value();
}

std::string MemFile::read_text() const {
    std::lock_guard hold(mutex_);
    if (!text_) missing("read memory file", path_);
    return *text_;
}

void MemFile::write_text(std::string_view text) {
    {
        std::lock_guard hold(mutex_);
        if (text_) wipe_string(*text_);
        text_ = std::string(text);
    }
    // The hook runs after the lock is released, so it may read this file back without deadlocking
    // on the non-recursive mutex.
    if (on_write_) on_write_(text);
}

void MemFile::remove(bool missing_ok) {
    std::lock_guard hold(mutex_);
    if (!text_) {
        if (missing_ok) return;
        missing("remove memory file", path_);
    }
    wipe_string(*text_);
    text_.reset();
}

void MemFile::replace(WorkingFile& target) {
    std::string text = read_text();
    target.write_text(text);
    wipe_string(text);
    // Replacing a file onto itself keeps the text instead of removing it.
    if (&target != this) remove(true);
}

std::shared_ptr<WorkingFile> MemFile::with_suffix(std::string_view suffix) const {
    if (suffix == ".lock") return std::make_shared<DiskFile>(sibling(path_, suffix));
    return std::make_shared<MemFile>(sibling(path_, suffix));
}

fs::path MemFile::disk_path() const {
    throw std::logic_error(texts::WORKING_FILE_IN_MEMORY);
}

void MemFile::clear() {
    std::lock_guard hold(mutex_);
    if (text_) wipe_string(*text_);
    text_.reset();
}

}  // namespace lumar::secrets
