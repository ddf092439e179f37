// Opening a web address in the person's default browser. The agent holds this as a
// function value so that tests replace it; any thread. Only http(s) addresses open.
#pragma once

#include <functional>
#include <string>

namespace lumar::os {

using OpenAddress = std::function<void(const std::string& url)>;

// The system's own way of opening an address. Throws on an address that is not
// http(s) or when no opener could be started.
void open_in_browser(const std::string& url);

}  // namespace lumar::os
