// Where the vault's key lives between runs. Each operating system keeps it its own way
// behind this port: a private key file beside the vault here, the user's data protection
// on Windows. Any thread; an instance owns nothing but the home folder path.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "agent/base/errors.hpp"

namespace lumar::os {

// The key could not be read, made or stored. The text never holds key material.
class KeyError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "KeyError"; }
};

class KeyProtection {
public:
    virtual ~KeyProtection() = default;
    // The stored key text. When none is stored yet, stores `make()` and returns it.
    // Throws KeyError.
    virtual std::string load_or_create(const std::function<std::string()>& make) = 0;
};

// The operating system's own way, for the vault in `home`.
std::unique_ptr<KeyProtection> default_key_protection(const std::filesystem::path& home);

}  // namespace lumar::os
