// A stand-in for Google's sign-in page and token endpoint, on their real names. The
// sign-in consents at once and sends the browser back to the redirect address with a
// fresh code and the attempt's state (or with `access_denied` when told to refuse). The
// token endpoint gives a code once, only to the client it was issued for, only with the
// same redirect address and only with the verifier whose S256 challenge came with it;
// its access token is one the YouTube fake accepts. Any thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "tests/platforms/fake_host.hpp"

namespace lumar::testing {

class FakeGoogle : public FakeHost {
public:
    explicit FakeGoogle(std::function<std::string()> access_token);

    void set_refuse(bool on);
    // Exchanges refused because the verifier did not match the challenge.
    int pkce_refusals() const;
    int exchanged() const;

private:
    struct Issued {
        std::string challenge;
        std::string redirect_uri;
        bool used = false;
    };
    std::function<std::string()> access_token_;
    std::map<std::string, Issued> codes_;
    int next_ = 1;
    bool refuse_ = false;
    int pkce_refusals_ = 0;
    int exchanged_ = 0;
};

}  // namespace lumar::testing
