#include "agent/core/selftest.hpp"

#include "agent/base/errors.hpp"

namespace lumar::core {

std::vector<SelfTestComponent> selftest_components() { return {}; }

int run_selftest(const std::vector<SelfTestComponent>& components, std::ostream& err) {
    for (const auto& component : components) {
        try {
            component.check();
        } catch (const std::exception& e) {
            err << "selftest: " << component.name << ": " << error_kind(e) << ": " << e.what() << "\n";
            return 3;
        } catch (...) {
            err << "selftest: " << component.name << ": unknown: \n";
            return 3;
        }
    }
    return 0;
}

}  // namespace lumar::core
