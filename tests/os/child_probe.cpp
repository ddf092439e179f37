// A stand-in child for process tests. Modes:
//   fds            print the open descriptors above 2, one per line
//   stdin          print how many bytes standard input gave
//   env NAME       print the variable's value
//   exit N         exit with N
//   sleep S        sleep S seconds
//   stubborn S     ignore SIGTERM, then sleep S seconds
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* mode = argv[1];
    if (!std::strcmp(mode, "fds")) {
        for (int fd = 3; fd < 1024; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) std::printf("%d\n", fd);
        }
        return 0;
    }
    if (!std::strcmp(mode, "stdin")) {
        char buf[256];
        long total = 0;
        ssize_t n;
        while ((n = read(0, buf, sizeof buf)) > 0) total += n;
        std::printf("%ld\n", total);
        return 0;
    }
    if (!std::strcmp(mode, "env") && argc > 2) {
        const char* v = std::getenv(argv[2]);
        std::printf("%s", v ? v : "(unset)");
        return 0;
    }
    if (!std::strcmp(mode, "exit") && argc > 2) return std::atoi(argv[2]);
    if (!std::strcmp(mode, "stubborn")) signal(SIGTERM, SIG_IGN);
    if ((!std::strcmp(mode, "sleep") || !std::strcmp(mode, "stubborn")) && argc > 2) {
        sleep(static_cast<unsigned>(std::atoi(argv[2])));
        return 0;
    }
    return 2;
}
