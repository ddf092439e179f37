// Benchmark of the vault at the size a busy church reaches (about 100 KB of JSON):
// median time of a read (cached and from the file) and of an update, each an atomic,
// synced replace. Run by hand: vault_bench [folder]; not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "agent/secrets/vault.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double median_us(int runs, F fn) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        fn(i);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[runs / 2];
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string base = argc > 1 ? argv[1] : fs::temp_directory_path().string();
    std::string pattern = base + "/vault-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    fs::path home = pattern;
    {
        lumar::secrets::Vault vault(home);
        nlohmann::json doc = {{"platforms", {{"youtube", {{"token", {{"refresh_token", std::string(200, 'r')}}}}}}},
                              {"meta", nlohmann::json::object()}};
        for (int i = 0; doc.dump().size() < 100 * 1024; ++i)
            doc["meta"]["key" + std::to_string(i)] = {{"title", "Воскресное богослужение " + std::to_string(i)},
                                                      {"links", {"https://example.org/" + std::to_string(i)}}};
        vault.write_document(doc);
        std::size_t plain = doc.dump().size(), file = fs::file_size(vault.file());

        double cached = median_us(2000, [&](int) { vault.get_meta("key7"); });
        double from_file = median_us(200, [&](int) { vault.reread_document(); });
        double update = median_us(100, [&](int i) { vault.set_meta("counter", i); });
        std::printf("document %zu bytes, vault.enc %zu bytes\n", plain, file);
        std::printf("read (cached)       median %8.1f us\n", cached);
        std::printf("read (decrypt file) median %8.1f us\n", from_file);
        std::printf("update (synced)     median %8.1f us\n", update);
    }
    fs::remove_all(home);
}
