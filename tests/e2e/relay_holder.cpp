// A stand-in agent for the end-to-end tests: creates and starts a relay that pushes to
// one target, then waits to be killed.
// Usage: relay_holder HOME RECEIVER RTMP_PORT API_PORT TARGET_URL KEY
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "agent/relay/relay_manager.hpp"

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    using namespace lumar::relay;
    RelayOptions o{.home = argv[1], .mediamtx = argv[2], .ffmpeg = "ffmpeg", .rtmp_port = std::atoi(argv[3]),
                   .api_port = std::atoi(argv[4])};
    auto relay = std::make_shared<RelayManager>(std::move(o));
    relay->set_platform_targets({{"youtube", {argv[5], argv[6]}}});
    relay->start();
    std::cout << "ready" << std::endl;
    for (;;) ::pause();
}
