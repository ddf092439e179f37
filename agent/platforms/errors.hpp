// Typed failures of the platform clients. Their texts are shown to people (the first
// 140 characters) and a login failure is recognised by its words, so the texts are
// fixed; none ever holds a cookie, token or stream key. Any thread.
#pragma once

#include <optional>
#include <string>

#include "agent/base/errors.hpp"

namespace lumar::platforms {

// A platform refused the request or answered something unusable.
class PlatformError : public lumar::Error {
public:
    using lumar::Error::Error;
    std::string kind() const override { return "PlatformError"; }
};

// RUTUBE refused the login.
class RutubeAuthError : public PlatformError {
public:
    using PlatformError::PlatformError;
    std::string kind() const override { return "RutubeAuthError"; }
};

// Google refused to renew the YouTube login (revoked grant, unknown client).
class YouTubeAuthError : public PlatformError {
public:
    using PlatformError::PlatformError;
    std::string kind() const override { return "YouTubeAuthError"; }
};

// A VK API refusal with VK's own error code; no code for refusals made here.
class VKError : public PlatformError {
public:
    VKError(std::string text, std::optional<int> code = std::nullopt) : PlatformError(std::move(text)), code_(code) {}
    std::string kind() const override { return "VKError"; }
    std::optional<int> code() const { return code_; }

private:
    std::optional<int> code_;
};

}  // namespace lumar::platforms
