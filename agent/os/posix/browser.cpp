#include "agent/os/browser.hpp"

#include "agent/os/process.hpp"

namespace lumar::os {

void open_in_browser(const std::string& url) {
    // The address goes to another program as an argument: anything but a web address
    // (a file, a "-" option) could make that program do something else.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        throw SpawnError("ValueError", "not a web address");
    }
    spawn({.argv = {"xdg-open", url}});
}

}  // namespace lumar::os
