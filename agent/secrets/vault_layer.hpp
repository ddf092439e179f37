// The seam through which the phone lock takes over the vault's platform section while
// it is on. Implementations take the vault's write lock themselves; any thread.
// The vault does not own its layer: the layer outlives its attachment.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumar::secrets {

class VaultLayer {
public:
    virtual ~VaultLayer() = default;
    virtual std::optional<nlohmann::json> get(std::string_view name) = 0;
    // May throw VaultLocked.
    virtual void put(std::string_view name, const nlohmann::json& record) = 0;
    virtual void drop(std::string_view name) = 0;
    virtual std::vector<std::string> platforms() = 0;
    // True while the secrets cannot be read (no key held).
    virtual bool locked() = 0;
    // The platforms reported as connected, in display order.
    virtual std::vector<std::string> names() = 0;
};

}  // namespace lumar::secrets
