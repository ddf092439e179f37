/*
 * Implements the HTTP failure type: how each failure kind decides whether another try may help,
 * the short names used in logs, and a walk through nested exceptions. A failure counts as network
 * trouble when it, or any exception nested inside it, is a retryable net::Error.
 */
#include "agent/net/error.hpp"

namespace lumar::net {

Error::Error(Failure failure, std::string text, int status)
    : lumar::Error(std::move(text)), failure_(failure), status_(status) {}

bool Error::retryable() const {
    switch (failure_) {
        case Failure::status:
            // A status error is retryable only for server trouble or rate limiting: 503 and 429
            // are retryable, 404 and 400 are not.
            return status_ >= 500 || status_ == 429;
        case Failure::aborted:
        case Failure::invalid:
            return false;
        default:
            return true;
    }
}

std::string Error::kind() const { return failure_name(failure_); }

const char* failure_name(Failure failure) {
    switch (failure) {
        case Failure::dns: return "NameResolutionError";
        case Failure::connect: return "ConnectError";
        case Failure::refused: return "ConnectionRefusedError";
        case Failure::timeout: return "TimeoutError";
        case Failure::tls: return "SSLError";
        case Failure::reset: return "ConnectionResetError";
        case Failure::short_read: return "IncompleteRead";
        case Failure::protocol: return "ProtocolError";
        case Failure::status: return "HTTPStatusError";
        case Failure::aborted: return "Aborted";
        case Failure::invalid: return "InvalidRequest";
    }
    // Reached only for a value outside the listed kinds, so every known kind keeps its own name.
    return "NetworkError";
}

Error status_error(int status) { return Error(Failure::status, "HTTP " + std::to_string(status), status); }

bool network_trouble(const std::exception& e) {
    // If this error is not retryable, the search goes on into its nested cause instead of
    // stopping.
    if (auto* ours = dynamic_cast<const Error*>(&e); ours && ours->retryable()) return true;
    try {
        // Rethrows only when e carries a nested exception; otherwise nothing is thrown and the
        // result is false. A nested cause that is not a std::exception also yields false.
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        return network_trouble(cause);
    } catch (...) {
    }
    return false;
}

// The exception_ptr overload rethrows so the exception can be inspected by type; a pointer to a
// non-std exception is never network trouble.
bool network_trouble(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return network_trouble(ex);
    } catch (...) {
        return false;
    }
}

}  // namespace lumar::net
