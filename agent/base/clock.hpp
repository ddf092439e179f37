// Wall and monotonic time behind one small port, so that every timing rule can be
// driven by a fake clock in tests. SystemClock is stateless; FakeClock is thread-safe.
#pragma once

#include <chrono>
#include <mutex>

namespace lumar {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime wall() const = 0;
    virtual MonoTime mono() const = 0;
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
    // Moves the wall clock alone, as when the computer's clock is set.
    void set_wall(WallTime to) {
        std::lock_guard lock(mutex_);
        wall_ = to;
    }

private:
    mutable std::mutex mutex_;
    WallTime wall_;
    MonoTime mono_;
};

}  // namespace lumar
