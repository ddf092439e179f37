// A relay that records the platform targets it is handed and does nothing else, for
// handler tests that only care what the bot gives the relay. Any thread.
#pragma once

#include <mutex>

#include "tests/bot/idle_relay.hpp"

namespace lumar::testing {

class FakeRelay final : public IdleRelay {
public:
    relay::PlatformTargets targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }
    int target_sets() const {
        std::lock_guard lock(mutex_);
        return sets_;
    }

    void set_platform_targets(const relay::PlatformTargets& targets) override {
        std::lock_guard lock(mutex_);
        targets_ = targets;
        ++sets_;
    }


private:
    mutable std::mutex mutex_;
    relay::PlatformTargets targets_;
    int sets_ = 0;
};

}  // namespace lumar::testing
