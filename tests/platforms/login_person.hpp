// The person at the RUTUBE login window, for tests with Debian's Chromium: a browser
// command that runs it headless with the login host sent to a loopback fake, the
// window's debugging port found as any client finds it, and the cookies a login sets.
// Every browser started through the command is written down and killed by its id at the end.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/platforms/devtools.hpp"

namespace lumar::testing {

class LoginPerson {
public:
    // Writes the browser command into `dir`; the RUTUBE hosts go to `site_address`.
    LoginPerson(const std::filesystem::path& dir, const std::string& site_address);
    ~LoginPerson();
    LoginPerson(const LoginPerson&) = delete;
    LoginPerson& operator=(const LoginPerson&) = delete;

    const std::filesystem::path& browser() const { return browser_; }
    std::vector<int> browser_pids() const;
    // Whether every browser started so far has ended within the limit.
    bool browsers_gone(std::chrono::milliseconds limit) const;

    // The debugging port of the window on the profile under `home`, once it answers.
    // Throws when it does not within 30 s.
    platforms::DevTools window(const std::filesystem::path& home) const;
    // A cookie as a server sets it: on a domain (".rutube.ru") or host-only ("https://host/").
    static nlohmann::json cookie(const std::string& name, const std::string& value, const std::string& where);
    static void put(platforms::DevTools& window, const nlohmann::json& cookies);
    // Closes every page, as a person closes the window.
    static void close_pages(platforms::DevTools& window);

private:
    std::filesystem::path browser_;
    std::filesystem::path pids_;
};

}  // namespace lumar::testing
