/*
 * Lists the self-test checks and runs them. selftest_components builds one check, which starts the
 * image library and measures a sample text in four faces loaded from program_dir()/assets/fonts.
 * run_selftest calls each check in order and stops at the first one that throws.
 */
#include "agent/core/selftest.hpp"

#include "agent/base/errors.hpp"
#include "agent/core/settings.hpp"
#include "agent/covers/typeset.hpp"

namespace lumar::core {

std::vector<SelfTestComponent> selftest_components() {
    return {
        // The image library and the cover fonts shipped beside the program.
        {"image library",
         [] {
             covers::start_vips();
             auto fonts = covers::Fonts::load(program_dir() / "assets" / "fonts");
             // Measuring a width in each of these four faces makes a missing or broken face throw
             // here, during the test.
             for (auto face : {covers::Face::extra_bold, covers::Face::bold, covers::Face::medium,
                               covers::Face::serif_bold}) {
                 fonts->width(face, "Проба", 40);
             }
         }},
    };
}

int run_selftest(const std::vector<SelfTestComponent>& components, std::ostream& err) {
    for (const auto& component : components) {
        try {
            component.check();
        } catch (const std::exception& e) {
            err << "selftest: " << component.name << ": " << error_kind(e) << ": " << e.what() << "\n";
            return 3;
        } catch (...) {
            // A thrown object that is not a std::exception has no kind or message, so the line
            // ends right after "unknown: ".
            err << "selftest: " << component.name << ": unknown: \n";
            return 3;
        }
    }
    return 0;
}

}  // namespace lumar::core
