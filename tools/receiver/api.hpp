// The receiver's HTTP control API: stream paths with readiness and byte counters, RTMP
// connections with their queries and counters, and the path record switch. Served on its
// own threads; Basic auth and address limits apply when the configuration has users.
#pragma once

#include "tools/receiver/hub.hpp"

#include <memory>

namespace lumar::tools {

struct ApiOptions {
    // Report counters as bytesReceived/bytesSent, the names of older receiver releases.
    bool old_counter_names = false;
};

class Api {
public:
    Api(Hub& hub, ApiOptions options);
    ~Api();
    // Throws with the reason when the address cannot be bound.
    void bind(const ListenAddress& address);
    // Serves until the process ends.
    void serve();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumar::tools
