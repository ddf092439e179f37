/*
 * Sets mode 0600 through chmod; on failure it logs only the file's name with the system's error
 * text.
 */
#include "agent/os/owner_only.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "agent/base/log.hpp"

namespace lumar::os {

bool owner_only(const std::filesystem::path& file) {
    if (::chmod(file.c_str(), 0600) == 0) return true;
    log::warning(log::ROOT, "права на {} не поставил: {}", file.filename().string(), std::strerror(errno));
    return false;
}

}  // namespace lumar::os
