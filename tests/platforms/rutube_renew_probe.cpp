// A second process for the renewal-lock test: renews the RUTUBE login kept in the
// given run folder against the fake at the given loopback address. Exit 0 when the
// cookies are fresh afterwards, 1 when not, 2 on a usage error.
#include <iostream>

#include "agent/platforms/rutube.hpp"

int main(int argc, char** argv) {
    using namespace lumar;
    if (argc != 5) {
        std::cerr << "usage: rutube_renew_probe RUN_DIR STATE_FILE ADDRESS CA_FILE\n";
        return 2;
    }
    net::ClientOptions options;
    options.ca_file = argv[4];
    options.resolve = {{"studio.rutube.ru", argv[3]}, {"rutube.ru", argv[3]}};
    platforms::ClientContext context{.http = std::make_shared<net::Client>(options),
                                     .routes = std::make_shared<platforms::Routes>(),
                                     .config = std::make_shared<secrets::PlatformConfig>(argv[1]),
                                     .clock = std::make_shared<SystemClock>()};
    platforms::RutubeHooks hooks;
    hooks.state_file = argv[2];
    hooks.lock_poll = std::chrono::milliseconds(20);
    platforms::Rutube rutube(context, hooks);
    return rutube.refresh_session() ? 0 : 1;
}
