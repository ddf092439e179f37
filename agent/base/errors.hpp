// Typed failures shared by every subsystem.
// Each error carries a short kind for the log ("VaultError", "timeout"), so that code
// which talks to people can log what went wrong without ever logging the error's input.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace lumar {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // Short type name written to the log in place of the full text.
    virtual std::string kind() const { return "Error"; }
};

// A refusal whose text is written for people (the settings page and the chat show it as
// it is); it never carries an entered value.
class UserError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "UserError"; }
};

// The short name of any failure: our own kind, or a readable name for standard ones.
std::string error_kind(const std::exception& e);
std::string error_kind(const std::exception_ptr& e);

// "Kind: text" of an exception pointer, for the trace lines of a logged failure.
std::string describe(const std::exception_ptr& e);

}  // namespace lumar
