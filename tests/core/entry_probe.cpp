// Stands in for the agent program in entry tests: the real entry, with a start-up
// sequence that leaves a long job on a worker (as a long poll does) and then fails.
#include <boost/asio/post.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "agent/core/entry.hpp"

namespace {

void long_poll(lumar::core::AgentContext* ctx) {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    // Still using the context, as a worker returning from its call would.
    if (ctx->home.empty()) std::abort();
}

boost::asio::awaitable<void> failing_sequence(lumar::core::AgentContext& ctx) {
    boost::asio::post(ctx.long_workers, [ctx = &ctx] { long_poll(ctx); });
    // Let the worker take the job before the failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    throw std::runtime_error("start-up broke");
    co_return;
}

}  // namespace

int main(int argc, char** argv) { return lumar::core::run_agent(argc, argv, failing_sequence); }
