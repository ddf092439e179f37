/*
 * Keeps the agent running. Each turn reads the active version (falling back to "dev"), finds its
 * executable, runs it, and then uses the exit code and run time to stop, restart, retry after a
 * pause, or roll back. Two counters, fails and fast, count crashes in a row. A restart request, a
 * run of at least fast_run, and a rollback each reset both counters. At most one rollback happens
 * per run() call.
 */
#include "launcher/launcher.hpp"

#include <optional>
#include <utility>

#include "launcher/install.hpp"
#include "launcher/os.hpp"
#include "launcher/texts.hpp"

namespace lumar::launcher {

Launcher::Launcher(std::filesystem::path root, std::vector<std::string> environment, Config config,
                   std::ostream& messages)
    : root_(std::move(root)),
      environment_(agent_environment(root_, std::move(environment))),
      config_(config),
      messages_(messages) {}

int Launcher::run() {
    int fails = 0;
    int fast = 0;
    bool rolled = false;
    std::optional<int> last_code;
    for (;;) {
        // Asked to stop while no agent runs (between crashes): end now with what the
        // last agent said, or as a signal would have ended us.
        if (int sig = os::stop_signal()) return last_code.value_or(128 + sig);

        std::string version = current_version(root_).value_or("dev");
        auto command = agent_command(root_, version);
        if (!command) {
            // The rolled flag allows only one rollback, so a second missing executable ends with
            // the not-found message.
            if (!rolled && rollback(root_, version, messages_)) {
                rolled = true;
                fails = fast = 0;
                continue;
            }
            messages_ << texts::fill(texts::AGENT_NOT_FOUND, {{"version", version}, {"root", root_.string()}}) << '\n'
                      << std::flush;
            return 1;
        }

        auto started = std::chrono::steady_clock::now();
        int code = os::run_and_wait(*command, root_, environment_);
        auto ran = std::chrono::steady_clock::now() - started;
        last_code = code;

        // The agent ended because a stop signal was passed on to it: its answer is ours.
        if (os::stop_signal()) return code;
        if (code == config_.restart_code) {
            fails = fast = 0;
            continue;
        }
        if (code == 0) return 0;

        // With the defaults, three runs of under 120 s each ending with code 1 give fast = 3,
        // which triggers a rollback. Code 2 raises fails but not fast. A long run resets both
        // counters and then counts itself as fails = 1.
        bool long_run = ran >= config_.fast_run;
        if (long_run) fails = fast = 0;
        ++fails;
        if (!long_run && code != config_.not_set_up) ++fast;

        if (fast >= config_.rollback_after && !rolled && rollback(root_, version, messages_)) {
            rolled = true;
            fails = fast = 0;
            continue;
        }
        // Giving up returns the last agent's own code, not 1.
        if (fails >= config_.max_fast_fails) {
            messages_ << texts::fill(texts::GIVING_UP, {{"fails", std::to_string(fails)}}) << '\n' << std::flush;
            return code;
        }
        os::pause_for(config_.retry_pause);
    }
}

}  // namespace lumar::launcher
