#include "agent/platforms/routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumar::platforms {
namespace {

using nlohmann::json;
namespace r = routes;

// Readers take whole tables while apply swaps them: each table a reader sees is one
// apply's result, never half of one, and the sanitizer sees no race.
TEST(RoutesUnderThreadSanitizer, ReadersBesideApplySeeWholeTables) {
    Routes routes;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            while (!done) {
                const auto& table = routes.snapshot();
                bool server = table.at(r::VK_API) == "https://api.vk.ru/method";
                bool server_version = table.at(r::VK_API_VERSION) == "5.131";
                if (server != server_version) ++torn;
                (void)routes.text(r::RUTUBE_API);
            }
        });
    for (int i = 0; i < 2000; ++i) {
        if (i % 2)
            routes.apply({{"routes", {{r::VK_API, "https://api.vk.ru/method"}, {r::VK_API_VERSION, "5.131"}}}});
        else
            routes.apply(json::object());
    }
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace lumar::platforms
