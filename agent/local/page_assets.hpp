// The settings page's style sheet and script, sent inline under the page's nonce (the page
// must open without internet, so nothing is fetched from elsewhere). The script takes its
// data from the page's JSON block and the secret from the page's own address.
#pragma once

namespace lumar::local {

extern const char* const PAGE_STYLE;
extern const char* const PAGE_SCRIPT;

}  // namespace lumar::local
