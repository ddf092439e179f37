// What every platform client is built with: the HTTP client, the route table, the
// process's platform configuration (named values and working files) and a clock.
// Any thread; the context holds shared references and owns nothing the clients change.
#pragma once

#include <memory>

#include "agent/base/clock.hpp"
#include "agent/net/http.hpp"
#include "agent/platforms/routes.hpp"
#include "agent/secrets/platform_config.hpp"

namespace lumar::platforms {

struct ClientContext {
    std::shared_ptr<const net::Client> http{};
    std::shared_ptr<const Routes> routes{};
    std::shared_ptr<const secrets::PlatformConfig> config{};
    std::shared_ptr<const Clock> clock{};
};

}  // namespace lumar::platforms
