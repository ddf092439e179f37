/*
 * Turns any exception into a short kind name for logs: the kind() of this program's Error types,
 * "OSError" for filesystem and OS-level system errors, "MemoryError" for bad_alloc, and otherwise
 * the demangled type's last name part. describe() adds the message text for trace lines.
 */
#include "agent/base/errors.hpp"

#include <cxxabi.h>

#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <typeinfo>

namespace lumar {

namespace {

std::string demangled(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    // When demangling fails, the raw type name is used instead.
    std::string full = status == 0 && name ? name.get() : type.name();
    // Keep the last component: "lumar::relay::SpawnError" reads as "SpawnError".
    auto colon = full.rfind("::");
    return colon == std::string::npos ? full : full.substr(colon + 2);
}

}  // namespace

std::string error_kind(const std::exception& e) {
    if (auto* ours = dynamic_cast<const Error*>(&e)) return ours->kind();
    // Checked before std::system_error, which filesystem_error derives from.
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "OSError";
    if (auto* sys = dynamic_cast<const std::system_error*>(&e)) {
        // Only system and generic categories map to OSError; codes of other categories, such as
        // asio's, keep the type name.
        return sys->code().category() == std::system_category() ||
                       sys->code().category() == std::generic_category()
                   ? "OSError"
                   : demangled(typeid(e));
    }
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
    return demangled(typeid(e));
}

std::string error_kind(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return error_kind(ex);
    } catch (...) {
        // A non-standard throw has no type name to give, so it reads as "unknown".
        return "unknown";
    }
}

std::string describe(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return error_kind(ex) + ": " + ex.what();
    } catch (...) {
        return "unknown: (not a standard exception)";
    }
}

}  // namespace lumar
