// The project's own cover fonts, loaded once for every test that draws text.
#pragma once

#include "agent/covers/typeset.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::covers {

inline const Fonts& project_fonts() {
    static const auto loaded = Fonts::load(testing::source_dir() / "assets" / "fonts");
    return *loaded;
}

}  // namespace lumar::covers
