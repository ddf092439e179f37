// Refusals of the service's server as typed errors, one per meaning the callers act on.
// Any thread. Texts are fixed Russian sentences or the server's own `error` reason;
// none holds the agent key or a request address.
#pragma once

#include <string>

#include "agent/base/errors.hpp"

namespace lumar::server {

// The generic refusal: the server's reason, or "сервер ответил {status}".
class ServerError : public lumar::Error {
public:
    ServerError(std::string text, int status) : lumar::Error(std::move(text)), status_(status) {}
    // The answer's status; 0 when the answer itself was unusable.
    int status() const { return status_; }
    std::string kind() const override { return "ServerError"; }

private:
    int status_;
};

// The server no longer knows this agent key: the binding is gone.
class RevokedError : public ServerError {
public:
    explicit RevokedError(int status = 401);
    std::string kind() const override { return "RevokedError"; }
};

class PairCodeRefused : public ServerError {
public:
    PairCodeRefused();
    std::string kind() const override { return "PairCodeRefused"; }
};

// The owner's balance does not cover the price.
class NotEnoughZivaz : public ServerError {
public:
    NotEnoughZivaz(long long zivaz, long long need);
    long long zivaz() const { return zivaz_; }
    long long need() const { return need_; }
    std::string kind() const override { return "NotEnoughZivaz"; }

private:
    long long zivaz_;
    long long need_;
};

class TooMany : public ServerError {
public:
    using ServerError::ServerError;
    std::string kind() const override { return "TooMany"; }
};

// The server does not yet know this computer's sealed-input public key.
class SealNoPub : public ServerError {
public:
    using ServerError::ServerError;
    std::string kind() const override { return "SealNoPub"; }
};

class VKTaskGone : public ServerError {
public:
    VKTaskGone();
    std::string kind() const override { return "VKTaskGone"; }
};

class SermonGone : public ServerError {
public:
    using ServerError::ServerError;
    std::string kind() const override { return "SermonGone"; }
};

// Refused for good: sending the same again will not help.
class SermonRefused : public ServerError {
public:
    using ServerError::ServerError;
    std::string kind() const override { return "SermonRefused"; }
};

// The server refused revocation in words.
class RevokeRefused : public ServerError {
public:
    using ServerError::ServerError;
    std::string kind() const override { return "RevokeRefused"; }
};

}  // namespace lumar::server
