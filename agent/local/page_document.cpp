#include "agent/local/page_document.hpp"

#include "agent/local/html.hpp"
#include "agent/local/page_assets.hpp"
#include "agent/local/page_broadcast.hpp"
#include "agent/local/page_content.hpp"
#include "agent/local/texts.hpp"
#include "agent/secrets/crypto.hpp"
#include "agent/secrets/encoding.hpp"

namespace lumar::local {

namespace {

// The style sheet is allowed by its hash rather than by the nonce: the script parses fresh
// copies of the page to swap parts of it, and a copy's style under another nonce would be
// reported as a violation although it is never applied.
const std::string& style_source() {
    static const std::string source = "'sha256-" + secrets::b64encode(secrets::sha256(PAGE_STYLE)) + "'";
    return source;
}

}  // namespace

std::string page_policy(std::string_view nonce) {
    return "default-src 'none'; script-src 'nonce-" + std::string(nonce) + "'; style-src " + style_source() +
           "; connect-src 'self'; frame-src " + PLAYER_HOSTS + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string page_document(const nlohmann::json& status, std::string_view nonce, const PageFrame& frame) {
    std::string n = html::escape(nonce);
    nlohmann::json data = {
        {"login_host", frame.login_host},
        {"texts",
         {{"gone", texts::GONE},
          {"wait", texts::WAIT},
          {"paired", texts::PAIRED},
          {"done", texts::DONE},
          {"taken", texts::TAKEN},
          {"checked", texts::UPDATE_DONE},
          {"copied", texts::COPIED},
          {"hold_ask", texts::HOLD_ASK},
          {"reset_ask", texts::LOCK_RESET_ASK},
          {"too_big", texts::YT_FILE_TOO_BIG}}},
    };
    std::string page;
    page += "<!doctype html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<meta name=\"referrer\" content=\"no-referrer\">\n";
    page += "<title>" + html::escape(texts::PAGE_TITLE) + "</title>\n";
    page += std::string("<style>") + PAGE_STYLE + "</style>\n</head>\n<body>\n";
    page += page_content(status, frame);
    page += "<script type=\"application/json\" id=\"page-data\">" + html::script_json(data) + "</script>\n";
    page += "<script nonce=\"" + n + "\">" + PAGE_SCRIPT + "</script>\n</body>\n</html>\n";
    return page;
}

}  // namespace lumar::local
