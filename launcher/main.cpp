// The launcher: starts the active agent version of the install root it sits in and keeps
// it running. It takes no arguments; its exit code is the agent's last word.
#include <exception>
#include <iostream>

#include "launcher/launcher.hpp"
#include "launcher/os.hpp"

int main() {
    namespace launcher = lumar::launcher;
    try {
        auto root = launcher::os::own_executable().parent_path();
        launcher::os::forward_stop_signals();
        launcher::Launcher loop(root, launcher::os::own_environment());
        return loop.run();
    } catch (const std::exception& e) {
        std::cerr << "[launcher] " << e.what() << '\n';
        return 1;
    }
}
