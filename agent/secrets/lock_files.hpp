// Disk steps of the phone lock: forcing a written file and its folder to disk, and
// erasing a plain file (overwrite with zeros, sync, delete). Any thread; failures to
// erase are logged with the error's kind only and never stop the erasing.
#pragma once

#include <filesystem>

namespace lumar::secrets::lock {

// Forces the file and then its folder to disk. Throws std::filesystem::filesystem_error.
void flush_to_disk(const std::filesystem::path& file);

// Overwrites the file's whole length with zeros, syncs and deletes it; a missing file
// is fine. Logs "файл не затёрт: " or "файл не удалён: " with the error kind.
void erase_file(const std::filesystem::path& file);

}  // namespace lumar::secrets::lock
