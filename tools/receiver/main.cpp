// lumar-receiver: a local stand-in for the media receiver the relay starts, for tests and
// development only. One argument, the configuration file; serves RTMP and the HTTP API
// until it is terminated; refuses to start on a bad file or a taken address.
#include "tools/receiver/api.hpp"
#include "tools/receiver/config.hpp"
#include "tools/receiver/hub.hpp"
#include "tools/receiver/session.hpp"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

int main(int argc, char** argv) {
    using namespace lumar::tools;
    if (argc != 2) {
        std::cerr << "usage: lumar-receiver CONFIG-FILE\n";
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        ReceiverConfig config = load_config(argv[1]);
        for (const auto& [name, on] : config.other_listeners)
            if (on) std::cerr << "receiver: " << name << " is not served by this stand-in\n";
        if (config.srt) std::cerr << "receiver: srt is not served by this stand-in\n";

        Hub hub(config);
        std::optional<int> rtmp_fd;
        if (config.rtmp) rtmp_fd = listen_rtmp(config.rtmp_address);
        const char* names = std::getenv("LUMAR_RECEIVER_COUNTERS");
        Api api(hub, ApiOptions{.old_counter_names = names && std::string(names) == "old"});
        if (config.api) api.bind(config.api_address);

        if (rtmp_fd) std::thread([fd = *rtmp_fd, &hub] { serve_rtmp(fd, hub); }).detach();
        std::cout << "receiver: ready" << std::endl;
        if (config.api) {
            api.serve();
            // Connection threads still use the hub: leave without destroying it.
            std::cerr << "receiver: the API server stopped\n";
            std::_Exit(1);
        }
        while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    } catch (const std::exception& e) {
        std::cerr << "receiver: " << e.what() << "\n";
        return 1;
    }
}
