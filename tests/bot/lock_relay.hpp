// A relay for the phone lock tests that records what the bot asks of it: the target rows it is
// given, where it saves them, and whether it forgot its keys; its stream is live when
// the test says so. Any thread.
#pragma once

#include <mutex>

#include "tests/bot/idle_relay.hpp"

namespace lumar::testing {

class RecordingRelay final : public IdleRelay {
public:
    void set_live(bool live) {
        std::lock_guard hold(mutex_);
        live_ = live;
    }
    // The keys of the targets it would push to now.
    std::vector<std::string> keys() const {
        std::lock_guard hold(mutex_);
        return keys_;
    }
    bool sealed() const {
        std::lock_guard hold(mutex_);
        return sealed_ != nullptr;
    }
    int forgotten() const {
        std::lock_guard hold(mutex_);
        return forgotten_;
    }

    bool is_live() override {
        std::lock_guard hold(mutex_);
        return live_;
    }
    void use_sealed(std::shared_ptr<relay::SealedStore> store) override {
        std::lock_guard hold(mutex_);
        sealed_ = std::move(store);
    }
    void load_sealed(const nlohmann::json& manual_rows, const nlohmann::json& platform_rows) override {
        std::lock_guard hold(mutex_);
        for (const auto* rows : {&manual_rows, &platform_rows})
            for (const auto& row : *rows) keys_.push_back(row.value("key", ""));
    }
    void forget_secrets() override {
        std::lock_guard hold(mutex_);
        keys_.clear();
        ++forgotten_;
    }

private:
    mutable std::mutex mutex_;
    bool live_ = false;
    std::vector<std::string> keys_;
    std::shared_ptr<relay::SealedStore> sealed_;
    int forgotten_ = 0;
};

}  // namespace lumar::testing
