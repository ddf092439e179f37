#include "agent/os/key_protection.hpp"

#include "agent/base/files.hpp"

namespace lumar::os {

namespace {

// The key file "key" beside the vault, readable by the owner only. Whoever has the
// account has the key; the file is never world-readable, not even for a moment.
class KeyFile final : public KeyProtection {
public:
    explicit KeyFile(std::filesystem::path home) : path_(std::move(home) / "key") {}

    std::string load_or_create(const std::function<std::string()>& make) override {
        std::optional<std::string> stored;
        try {
            stored = files::read(path_);
        } catch (const std::filesystem::filesystem_error&) {
            throw KeyError("файл ключа не читается");
        }
        if (stored) return std::move(*stored);
        std::string key = make();
        try {
            files::write_private(path_, key);
        } catch (const std::filesystem::filesystem_error&) {
            throw KeyError("файл ключа не записался");
        }
        return key;
    }

private:
    std::filesystem::path path_;
};

}  // namespace

std::unique_ptr<KeyProtection> default_key_protection(const std::filesystem::path& home) {
    return std::make_unique<KeyFile>(home);
}

}  // namespace lumar::os
