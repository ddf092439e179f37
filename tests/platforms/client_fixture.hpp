// A client context pointed at the loopback fakes: the real route table, a configuration
// with working files in a temporary folder, and a clock the test may move.
#pragma once

#include <chrono>
#include <memory>

#include "agent/platforms/client_context.hpp"
#include "tests/platforms/fake_host.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::testing {

// The broadcast time the client tests create for: fixed, and far enough ahead.
inline constexpr auto WHEN = std::chrono::local_seconds(std::chrono::seconds(1'900'000'000));

struct ClientFixture {
    TempDir dir;
    std::shared_ptr<secrets::PlatformConfig> config = std::make_shared<secrets::PlatformConfig>(dir.path());
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(std::chrono::system_clock::now());
    std::shared_ptr<platforms::Routes> routes = std::make_shared<platforms::Routes>();

    // A context whose HTTP client reaches every given fake under its real host names.
    platforms::ClientContext context(std::initializer_list<const FakeHost*> fakes) const {
        net::ClientOptions options;
        options.ca_file = platform_ca().ca_file();
        for (const auto* fake : fakes) fake->map_into(options);
        return {.http = std::make_shared<net::Client>(options), .routes = routes, .config = config, .clock = clock};
    }
};

}  // namespace lumar::testing
