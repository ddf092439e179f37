#include "agent/core/logging.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include "agent/base/files.hpp"
#include "agent/base/log.hpp"
#include "agent/core/settings.hpp"

namespace lumar::core {

std::filesystem::path _setup_logging(const std::filesystem::path& home) {
    files::make_private_dir(home);
    auto path = home / LOG_FILE;
    // Remember the key before the first line is written.
    log::remember_secret(bot_token());
    log::add_sink(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), /*truncate=*/false));
    // A person who started the agent in a terminal sees what it does there too.
    if (::isatty(STDERR_FILENO) == 1) log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    return path;
}

}  // namespace lumar::core
