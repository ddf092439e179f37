/*
 * Loads a short bot key from a settings file and sets up logging into a home folder. It then logs
 * the key in plain form, percent-encoded form and inside an exception message, and checks that the
 * written log holds none of them.
 */
#include "agent/core/logging.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/base/files.hpp"
#include "agent/base/log.hpp"
#include "agent/core/settings.hpp"
#include "tests/support/fixtures.hpp"

namespace lumar::core {
namespace {

// A key too short for the shape rule: only remembering it can mask it.
TEST(Logging, KeyFromTheSettingsFileIsMaskedInEveryForm) {
    testing::TempDir dir;
    ::unsetenv("LUMAR_BOT_TOKEN");
    std::ofstream(dir / "settings.txt") << "LUMAR_BOT_TOKEN = 4242:tinykey\n";
    _load_settings({dir / "settings.txt"});
    auto log_file = _setup_logging(dir / "home");

    log::info("lumar.tg", "GET /bot4242:tinykey/getMe");
    log::info("lumar.tg", "relay /tgapi/bot4242%3Atinykey/getUpdates");
    // The lowercase %3a form inside an exception text is only checked through the absence of
    // tinykey, not through its masked shape.
    log::failure(log::ROOT, "агент упал", std::make_exception_ptr(std::runtime_error("url /bot4242%3atinykey/x")));
    log::flush();

    std::string text = files::read(log_file).value();
    EXPECT_EQ(text.find("tinykey"), std::string::npos) << text;
    EXPECT_NE(text.find("/bot4242:***/getMe"), std::string::npos) << text;
    EXPECT_NE(text.find("/tgapi/bot4242:***/getUpdates"), std::string::npos) << text;
    // Clears the remembered secrets so that they do not carry into other tests in this process.
    log::forget_secrets();
}

}  // namespace
}  // namespace lumar::core
