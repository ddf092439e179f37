// Wall and monotonic time, and the computer's local calendar, behind one small port, so
// that every timing rule can be driven by a fake clock in tests. SystemClock is
// stateless; FakeClock is thread-safe.
#pragma once

#include <chrono>
#include <ctime>
#include <mutex>

namespace lumar {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime wall() const = 0;
    virtual MonoTime mono() const = 0;
    // The calendar fields of a wall time in the computer's own time zone.
    virtual std::tm local(WallTime at) const {
        std::time_t t = std::chrono::system_clock::to_time_t(at);
        std::tm out{};
        localtime_r(&t, &out);
        return out;
    }
    std::tm local_now() const { return local(wall()); }
};

class SystemClock final : public Clock {
public:
    WallTime wall() const override { return std::chrono::system_clock::now(); }
    MonoTime mono() const override { return std::chrono::steady_clock::now(); }
};

// Time that moves only when a test moves it; both clocks advance together.
class FakeClock final : public Clock {
public:
    explicit FakeClock(WallTime start = WallTime(std::chrono::seconds(1'800'000'000)))
        : wall_(start), mono_(MonoTime(std::chrono::hours(1000))) {}

    WallTime wall() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    MonoTime mono() const override {
        std::lock_guard lock(mutex_);
        return mono_;
    }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        wall_ += std::chrono::duration_cast<WallTime::duration>(by);
        mono_ += std::chrono::duration_cast<MonoTime::duration>(by);
    }
    // A time zone a fixed offset from UTC (UTC until set), whatever the test machine's own.
    std::tm local(WallTime at) const override {
        std::chrono::minutes offset;
        {
            std::lock_guard lock(mutex_);
            offset = zone_;
        }
        std::time_t t = std::chrono::system_clock::to_time_t(at + offset);
        std::tm out{};
        gmtime_r(&t, &out);
        return out;
    }
    void set_zone(std::chrono::minutes offset) {
        std::lock_guard lock(mutex_);
        zone_ = offset;
    }
    // Moves the wall clock alone, as when the computer's clock is set.
    void set_wall(WallTime to) {
        std::lock_guard lock(mutex_);
        wall_ = to;
    }

private:
    mutable std::mutex mutex_;
    WallTime wall_;
    MonoTime mono_;
    std::chrono::minutes zone_{0};
};

}  // namespace lumar
