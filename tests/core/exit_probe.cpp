// Stands in for the agent in exit tests: starts a child that ignores SIGTERM, prints its
// pid, registers an exit action, then calls _exit_agent from another thread.
//   exit_probe PROBE MARKER CODE         the action writes MARKER
//   exit_probe PROBE MARKER CODE stuck   the action never returns
//   exit_probe PROBE MARKER CODE slow    the action takes as long as the relay's stop
//                                        may, then writes MARKER
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "agent/core/exit.hpp"
#include "agent/os/process.hpp"
#include "agent/relay/constants.hpp"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::string marker = argv[2];
    int code = std::atoi(argv[3]);
    bool stuck = argc > 4 && !std::strcmp(argv[4], "stuck");
    bool slow = argc > 4 && !std::strcmp(argv[4], "slow");
    auto child = lumar::os::spawn({.argv = {argv[1], "stubborn", "60"}});
    std::printf("%d\n", child.pid());
    std::fflush(stdout);
    lumar::core::add_exit_action("ретранслятор при выходе не остановился: {}", [marker, stuck, slow] {
        if (stuck) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        if (slow) {
            // A receiver that ignores SIGTERM, met after waiting for the relay's lock: the
            // grace runs out, the kill follows, then the segment is closed.
            std::this_thread::sleep_for(std::chrono::duration<double>(
                lumar::relay::LOCK_WAIT + lumar::relay::RECEIVER_GRACE + 2.0));
        }
        std::ofstream(marker) << "stopped";
    });
    std::thread([code] { lumar::core::_exit_agent(code); }).detach();
    std::thread([code] {
        // A later call while the first is ending the process changes nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lumar::core::_exit_agent(code + 1);
    }).detach();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 99;
}
