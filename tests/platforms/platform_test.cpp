/*
 * Checks the Platform base-class behaviour that a subclass inherits: how BroadcastInfo joins an
 * RTMP base and a stream key into a push address, and what verify_broadcast and name report when a
 * platform does not override them.
 */
#include "agent/platforms/platform.hpp"

#include <gtest/gtest.h>

namespace lumar::platforms {
namespace {

// Overrides only create_broadcast and stop_broadcast, so verify_broadcast and name in the test
// below come from the base class.
class Silent : public Platform {
public:
    Silent() : Platform(RUTUBE) {}
    BroadcastInfo create_broadcast(const std::string&, std::chrono::local_seconds, const std::string&,
                                   const std::optional<std::filesystem::path>&) override {
        return {};
    }
    void stop_broadcast(const std::string&) override {}
};

TEST(Platform, FullPushUrlAndBaseCheck) {
    // Trailing slashes on the base are dropped before one slash and the key are appended; an empty
    // base still gives a leading slash before the key.
    for (const auto& [rtmp, want] : std::vector<std::pair<std::string, std::string>>{
             {"rtmp://a.example/live2", "rtmp://a.example/live2/KEY"},
             {"rtmp://a.example/live2///", "rtmp://a.example/live2/KEY"},
             {"", "/KEY"},
         })
        EXPECT_EQ((BroadcastInfo{.rtmp_url = rtmp, .stream_key = "KEY"}.full_push_url()), want);
    Silent p;
    auto check = p.verify_broadcast("x");
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.status, "площадка проверку не поддерживает");
    EXPECT_FALSE(check.stream_bound);
    EXPECT_EQ(p.name(), "rutube");
}

}  // namespace
}  // namespace lumar::platforms
