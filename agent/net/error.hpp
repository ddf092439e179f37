// The one failure type of outgoing HTTP: what went wrong (a kind), an HTTP status when
// there was one, and whether waiting and asking again may help. Any thread. The text
// never holds the address, a header or a body, so it may be logged and shown.
#pragma once

#include <exception>
#include <string>

#include "agent/base/errors.hpp"

namespace lumar::net {

enum class Failure {
    dns,         // the host name did not resolve
    connect,     // no connection (unreachable, or the connect limit passed)
    refused,     // the peer refused the connection outright
    timeout,     // the call's time limit passed
    tls,         // handshake or certificate failure
    reset,       // the connection broke or closed with no answer
    short_read,  // the answer ended before its announced length
    protocol,    // not a readable HTTP exchange
    status,      // an answer whose status the caller does not accept (a 3xx always)
    aborted,     // the caller's abort flag was raised, or its body sink failed
    invalid,     // the request itself cannot be made (address, local file)
};

class Error : public lumar::Error {
public:
    Error(Failure failure, std::string text, int status = 0);

    Failure failure() const { return failure_; }
    // The answer's status for Failure::status, otherwise 0.
    int status() const { return status_; }
    // Network trouble: worth another try later (every transport failure, and statuses
    // of 500 and above or 429). A refusal with another status is not.
    bool retryable() const;
    // A connect-stage failure: connect or refused.
    bool connect_failed() const { return failure_ == Failure::connect || failure_ == Failure::refused; }
    std::string kind() const override;

private:
    Failure failure_;
    int status_;
};

// Short name of a failure kind for logs and reasons ("TimeoutError").
const char* failure_name(Failure failure);

// A Failure::status error for the given status: text "HTTP {status}".
Error status_error(int status);

// Network trouble: the failure, or any failure nested inside it (std::throw_with_nested),
// is a retryable net::Error. Anything else, a refusal with another status included, is not.
bool network_trouble(const std::exception& e);
bool network_trouble(const std::exception_ptr& e);

}  // namespace lumar::net
