// The self-test run by the updater on a freshly unpacked version: every component the
// agent loads only on first use must be present. It takes no lock, opens no log and
// uses no network, because an older version is running beside it.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace lumar::core {

struct SelfTestComponent {
    std::string name;
    // Throws when the component is missing or broken.
    std::function<void()> check;
};

// The agent's components checked by `--selftest`; each subsystem that loads something
// on first use adds its check here.
std::vector<SelfTestComponent> selftest_components();

// Checks in order; the first failure writes "selftest: {component}: {kind}: {message}"
// to `err` and gives 3, else 0.
int run_selftest(const std::vector<SelfTestComponent>& components, std::ostream& err);

}  // namespace lumar::core
