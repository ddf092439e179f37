#include "agent/core/entry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <variant>

#include "agent/base/errors.hpp"
#include "agent/base/log.hpp"
#include "agent/core/agent_main.hpp"
#include "agent/core/exit.hpp"
#include "agent/core/logging.hpp"
#include "agent/core/page_status.hpp"
#include "agent/core/selftest.hpp"
#include "agent/core/settings.hpp"
#include "agent/core/single_instance.hpp"
#include "agent/local/settings_page.hpp"

namespace lumar::core {

namespace {

int run_loop(AgentContext& ctx, MainSequence sequence) {
    auto& loop = ctx.loop;
    // An interrupt or a stop request ends the agent quietly, children first.
    boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
    signals.async_wait([](const boost::system::error_code& ec, int) {
        if (!ec) _exit_agent(0);
    });
    int code = 0;
    boost::asio::co_spawn(loop, sequence(ctx), [&](std::exception_ptr failure) {
        if (failure) {
            log::failure(log::ROOT, "агент упал", failure);
            code = 1;
        }
        loop.stop();
    });
    loop.run();
    return code;
}

// The single-instance lock, or the code this copy ends with.
std::variant<os::FileLock, int> take_lock(const std::filesystem::path& home) {
    try {
        if (auto lock = hold(home)) return std::move(*lock);
    } catch (const std::filesystem::filesystem_error& e) {
        // Not another copy: something is wrong with the home folder, which the launcher's
        // rules for a crash cover.
        log::error(log::ROOT, "файл замка {} не открылся: {}", e.path1().string(), e.code().message());
        return 1;
    }
    log::warning(log::ROOT, "программа уже запущена на этом компьютере: вторая копия выходит");
    ask_show(home);
    return 0;
}

}  // namespace

int run_agent(int argc, char** argv, MainSequence sequence) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--selftest") == 0) return run_selftest(selftest_components(), std::cerr);
    }
    // A child that closes a pipe must not end the agent.
    std::signal(SIGPIPE, SIG_IGN);

    const bool cloud = cloud_mode();
    const auto home = home_dir();
    if (!cloud) _load_settings(settings_places(exe_dir(), program_dir(), home));
    try {
        _setup_logging(home);
    } catch (const std::exception& e) {
        std::cerr << "agent: cannot open the log in " << home << ": " << e.what() << "\n";
        return 1;
    }

    auto lock = take_lock(home);
    if (const int* code = std::get_if<int>(&lock)) return *code;
    // Neither the context nor the watcher is ever destroyed: worker threads, the relay's
    // watch and the page may still use them while the process ends, so every way out,
    // a failure included, goes through _exit_agent from this frame.
    boost::asio::io_context loop;
    std::optional<AgentContext> ctx;
    local::SettingsPage page;
    std::jthread watcher;
    int code = 1;
    try {
        ctx.emplace(loop, home, cloud);
        ctx->start_settings_page = [&page, &ctx] { return page.start(_settings_ctx(*ctx)); };
        if (!cloud) watcher = watch_show(home, [&ctx] { _open_settings(*ctx); });
        code = run_loop(*ctx, sequence);
    } catch (...) {
        log::failure(log::ROOT, "агент упал", std::current_exception());
        code = 1;
    }
    // Every way out stops the children and the relay first.
    _exit_agent(code);
}

}  // namespace lumar::core
