// What an agent function started from the settings page answers: a note for the person
// and, for a sign-in that must open in the browser, its address; and the values typed on
// the page, by field name.
#pragma once

#include <map>
#include <string>

namespace lumar::app {

struct PageNote {
    std::string note{};
    std::string url{};
};
using PageFields = std::map<std::string, std::string>;

}  // namespace lumar::app
