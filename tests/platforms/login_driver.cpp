// Drives a RUTUBE login window and never proves a login, so that a test can kill it
// with the window open: login_driver HOME BROWSER.
#include <iostream>

#include "agent/platforms/login_window.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: login_driver HOME BROWSER\n";
        return 2;
    }
    lumar::platforms::LoginOptions options{.home = argv[1], .browser = std::filesystem::path(argv[2])};
    options.check = [](const lumar::platforms::RutubeCookies&) { return false; };
    options.times.wait_limit = std::chrono::seconds(60);
    options.times.poll = std::chrono::milliseconds(300);
    auto result = lumar::platforms::login(options);
    std::cout << lumar::platforms::status_name(result.status) << "\n";
    return 0;
}
