// A process that rewrites a vault as fast as it can, so that a test can kill it with
// SIGKILL in the middle of a write. Each write stores a counter and a payload derived
// from it; after the kill the vault must hold one whole pair.
#include <cstdio>
#include <string>

#include "agent/secrets/vault.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    lumar::secrets::Vault vault(argv[1]);
    for (long i = 1;; ++i) {
        std::string payload(1000 + static_cast<std::size_t>(i % 5000), static_cast<char>('a' + i % 26));
        vault.write_document({{"platforms", {{"rutube", {{"cookies", {{"jwt", payload}}}}}}},
                              {"meta", {{"counter", i}, {"check", payload.size()}}}});
        std::printf("%ld\n", i);
        std::fflush(stdout);
    }
}
