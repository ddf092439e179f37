#include "agent/telegram/poller.hpp"

#include "agent/base/log.hpp"
#include "agent/telegram/errors.hpp"

namespace lumar::telegram {

namespace {
constexpr std::string_view POLL_LOG = "lumar.tg";
}

Poller::Poller(asio::any_io_executor loop, Bot& bot, Dispatcher& dispatcher, PollerOptions options)
    : bot_(bot),
      dispatcher_(dispatcher),
      options_(options),
      stop_event_(loop),
      pause_(options.pause),
      clock_(options.clock ? options.clock : std::make_shared<SystemClock>()) {}

void Poller::stop() {
    stopping_ = true;
    stop_event_.set();
}

awaitable<void> Poller::run() {
    // Without a pending stop, a set event is what an earlier run's stop left behind.
    if (!stopping_) stop_event_.reset();
    pause_ = options_.pause;
    while (!stopping_) {
        auto ended = co_await (poll_once() || stop_event_.wait());
        if (ended.index() == 1) break;
    }
    co_await confirm();
    // This run has spent the stop; a later run polls again.
    stopping_ = false;
}

awaitable<void> Poller::poll_once() {
    std::chrono::milliseconds wait{0};
    try {
        auto updates = co_await bot_.get_updates(offset_, options_.poll_time);
        pause_ = options_.pause;
        trouble_told_.reset();
        for (auto& update : updates) {
            // Telegram repeats nothing below the offset; a stray repeat is not handled twice.
            if (update.update_id < offset_) continue;
            offset_ = update.update_id + 1;
            dispatcher_.feed(std::move(update));
        }
    } catch (const Error& e) {
        MonoTime now = clock_->mono();
        if (!trouble_told_ || now - *trouble_told_ >= options_.trouble_every) {
            log::warning(POLL_LOG, "Телеграм: опрос не удался ({}), пробую снова", e.kind());
            trouble_told_ = now;
        }
        wait = pause_;
        pause_ = std::min(pause_ * 2, options_.max_pause);
    }
    if (wait.count() > 0) co_await sleep_for(wait);
}

awaitable<void> Poller::confirm() {
    if (offset_ == 0) co_return;
    try {
        co_await with_timeout(bot_.get_updates(offset_, std::chrono::seconds(0), 1), options_.confirm_limit);
    } catch (const std::exception& e) {
        // The last word of a run that is ending: whatever failed, the run still ends.
        log::warning(POLL_LOG, "Телеграм: обработанные сообщения не подтверждены ({})", error_kind(e));
    }
}

}  // namespace lumar::telegram
