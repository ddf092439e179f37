/*
 * Gives the Studio fake a root page with a bare form, for the login window to open.
 */
#include "tests/platforms/login_site.hpp"

namespace lumar::testing {

LoginSite::LoginSite() {
    on("GET", "/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><form>Вход по телефону</form></body></html>", "text/html; charset=utf-8");
    });
}

}  // namespace lumar::testing
