// Measures the time from the press of "✅ Создать" to the creation report in the chat,
// with the bot's handlers, the real platform clients and the three platform fakes on
// loopback: all three answering at once, then with YouTube taking 20 s to create. Prints
// the figures; exits 1 when a report does not come. Run by scripts/measure-create.sh.
#include <algorithm>
#include <iostream>

#include "tests/bot/platform_world.hpp"

namespace {

using namespace std::chrono_literals;
using lumar::testing::BotWorld;
using lumar::testing::PlatformWorld;
using lumar::awaitable;

constexpr int ROUNDS = 5;

// One wizard to its confirmation, then the press; the milliseconds until the report.
long long one_creation(PlatformWorld& p, int round) {
    p.walk_to_cover("Служение " + std::to_string(round), "-");
    p.world->press(BotWorld::OWNER, "cov_no");
    auto press = p.world->button(BotWorld::OWNER, "do_create");
    auto start = std::chrono::steady_clock::now();
    // The press hands the creation to a task of its own, which then reports.
    p.world->link.run(
        [&]() -> awaitable<void> {
            co_await p.world->dispatcher.handle(press);
            for (int i = 0; i < 9000 && p.world->env->long_tasks > 0; ++i) co_await lumar::sleep_for(10ms);
        },
        95s);
    auto took = std::chrono::steady_clock::now() - start;
    if (p.last_text().find("Создан на 3 из 3 площадок.") == std::string::npos) {
        std::cerr << "measure-create: no full report in round " << round << ":\n" << p.last_text() << "\n";
        std::exit(1);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
}

}  // namespace

int main() {
    PlatformWorld p;
    std::vector<long long> quick;
    for (int i = 0; i < ROUNDS; ++i) quick.push_back(one_creation(p, i));
    std::sort(quick.begin(), quick.end());
    std::cout << "create → report, all three at once: median " << quick[quick.size() / 2] << " ms, min "
              << quick.front() << " ms, max " << quick.back() << " ms (" << ROUNDS
              << " rounds; the first also makes YouTube's persistent stream)" << std::endl;

    p.youtube.script({.method = "POST", .path_prefix = "/youtube/v3/liveBroadcasts", .delay = 20s});
    long long slow = one_creation(p, ROUNDS);
    std::cout << "create → report, YouTube answering in 20 s: " << slow << " ms\n";
    return 0;
}
