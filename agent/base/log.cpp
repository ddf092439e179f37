/*
 * Every named logger is created once, under a mutex, on one shared distributing sink, so a sink
 * added through add_sink reaches loggers made before and after it. write and failure strip control
 * characters before the message reaches spdlog. Each sink then formats the line through
 * RedactingFormatter, which builds the timestamp, level and name itself and redacts only the
 * payload. Loggers are set to info and flush at info, so debug and trace lines are dropped and
 * every kept line is flushed at once.
 */
#include "agent/base/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <ctime>
#include <mutex>

#include "agent/base/errors.hpp"
#include "agent/base/text.hpp"

namespace lumar::log {

namespace {

// Trace and debug share the name DEBUG, and off or any other value gives NOTSET.
const char* level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARNING";
        case spdlog::level::err: return "ERROR";
        case spdlog::level::critical: return "CRITICAL";
        default: return "NOTSET";
    }
}

class RedactingFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        auto since_epoch = msg.time.time_since_epoch();
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
        // The sub-second part is what remains after whole seconds are cut off: for example,
        // 1700000000.123 s gives secs 1700000000 and millis 123, printed as ",123".
        auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - secs).count();
        std::time_t t = secs.count();
        std::tm local{};
        // localtime_r fills the caller's tm, so sinks formatting on different threads don't share
        // the static buffer that localtime would use.
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        // Only the message is redacted: the time, level and name are ours and stay as they are.
        std::string line = fmt::format("{},{:03d} {} {}: {}\n", stamp, static_cast<int>(millis),
                                       level_name(msg.level), std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                       redact(std::string_view(msg.payload.data(), msg.payload.size())));
        dest.append(line.data(), line.data() + line.size());
    }
    // The formatter holds no state, so a fresh instance is a full copy.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<RedactingFormatter>(); }
};

std::shared_ptr<spdlog::sinks::dist_sink_mt> all_sinks() {
    // A function-local static: one sink set, created on first use under the language's thread-safe
    // initialisation, shared by every logger and by add_sink.
    static auto sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    return sinks;
}

std::shared_ptr<spdlog::logger> logger_for(std::string_view name) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::string key(name);
    // spdlog's registry is global, so a logger registered earlier under this name is reused. The
    // mutex keeps two threads from both missing it and registering the same name twice.
    if (auto found = spdlog::get(key)) return found;
    auto made = std::make_shared<spdlog::logger>(key, all_sinks());
    made->set_level(spdlog::level::info);
    made->flush_on(spdlog::level::info);
    spdlog::register_logger(made);
    return made;
}

}  // namespace

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    // The formatter is set before the sink joins the set, so its lines come out in the redacting
    // format from the first one.
    sink->set_formatter(make_formatter());
    all_sinks()->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { all_sinks()->remove_sink(sink); }

void flush() { all_sinks()->flush(); }

// Messages carry text from outside (route names, server notices, error texts): with its
// line breaks and other control characters removed, no such text can start a line that
// looks like one of ours.
void write(std::string_view logger, spdlog::level::level_enum level, std::string_view message) {
    logger_for(logger)->log(level, "{}", text::without_controls(message));
}

void failure(std::string_view logger, std::string_view message, const std::exception_ptr& e) {
    // The exception's description is cleaned separately, so the only line break in the entry is
    // the one the format puts between the message and the description.
    logger_for(logger)->log(spdlog::level::err, "{}\n{}", text::without_controls(message),
                            text::without_controls(describe(e)));
}

std::unique_ptr<spdlog::formatter> make_formatter() { return std::make_unique<RedactingFormatter>(); }

}  // namespace lumar::log
