// Stands in for the agent in the "children die with the agent" test: starts one child
// through the process layer from a short-lived thread, prints the child's pid, waits.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "agent/os/process.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int pid = 0;
    // The thread ends right after the start: the child must still live on.
    std::thread([&] { pid = lumar::os::spawn({.argv = {argv[1], "sleep", "60"}}).pid(); }).join();
    std::printf("%d\n", pid);
    std::fflush(stdout);
    sleep(60);
    return 0;
}
