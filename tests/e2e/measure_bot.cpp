// Measures the built agent against the fakes: its memory idle in shared mode before
// pairing and while polling with its own bot, and the time from an update arriving at
// the fake Telegram to the bot's answer arriving there. Prints the figures; exits 1 when
// a step does not come about. Run by scripts/measure-bot.sh, never beside the e2e tests
// (the agent's settings page has a fixed port).
#include <algorithm>
#include <fstream>
#include <iostream>
#include <thread>

#include "tests/e2e/agent_world.hpp"

namespace {

using namespace std::chrono_literals;
using lumar::testing::AgentWorld;
using lumar::testing::BotMode;
using lumar::testing::OWNER;

constexpr int ROUNDS = 30;

[[noreturn]] void fail(const std::string& what, const AgentWorld& world) {
    std::cerr << "measure-bot: " << what << "\n--- agent log ---\n" << world.log() << "\n";
    std::exit(1);
}

// Memory after the agent settled: the largest of a few samples a second apart.
lumar::testing::Memory settled_memory(AgentWorld& world, std::chrono::seconds settle) {
    std::this_thread::sleep_for(settle);
    lumar::testing::Memory most;
    for (int i = 0; i < 5; ++i) {
        auto m = lumar::testing::memory_of(world.pid());
        if (!m) fail("no memory figures for the agent", world);
        most.rss_kb = std::max(most.rss_kb, m->rss_kb);
        most.private_kb = std::max(most.private_kb, m->private_kb);
        std::this_thread::sleep_for(1s);
    }
    return most;
}

void print_memory(const std::string& what, const lumar::testing::Memory& m) {
    std::cout << what << ": RSS " << m.rss_kb / 1024.0 << " MiB, private " << m.private_kb / 1024.0 << " MiB\n";
}

std::string program_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

int main() {
    std::cout.setf(std::ios::fixed);
    std::cout.precision(1);
    {
        AgentWorld world(BotMode::shared);
        world.start();
        if (!world.wait_log("ключа агента нет: жду код привязки на странице настройки", 1, 30s))
            fail("the shared agent did not reach waiting for a code", world);
        if (program_of(world.pid()) != "agent") fail("the measured process is " + program_of(world.pid()), world);
        print_memory("shared bot, not paired, idle", settled_memory(world, 10s));
    }
    AgentWorld world(BotMode::own);
    world.start();
    if (!world.telegram().wait_seen("getUpdates", 1, 30s)) fail("the own bot does not poll", world);
    if (!world.say(OWNER, "ABCD-EF12")) fail("the own bot did not answer the pairing code", world);
    print_memory("own bot, paired, polling", settled_memory(world, 5s));

    std::vector<double> ms;
    for (int i = 0; i < ROUNDS; ++i) {
        std::size_t mark = world.sent();
        auto id = world.telegram().push_message(OWNER, OWNER, "/start");
        auto answer = world.reply(OWNER, mark);
        auto pushed = world.telegram().pushed_at(id);
        if (!answer || !pushed) fail("no answer to /start", world);
        ms.push_back(std::chrono::duration<double, std::milli>(answer->at - *pushed).count());
        std::this_thread::sleep_for(200ms);
    }
    std::sort(ms.begin(), ms.end());
    std::cout << "update at the fake Telegram -> answer sent (/start of the owner, " << ROUNDS
              << " rounds): min " << ms.front() << " ms, median " << ms[ms.size() / 2] << " ms, max " << ms.back()
              << " ms\n";
    print_memory("own bot, after the exchanges", settled_memory(world, 1s));
    return 0;
}
