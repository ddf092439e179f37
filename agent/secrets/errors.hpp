// The typed failures of the secrets subsystem: crypto, vault, sealed envelopes, phone lock.
// Texts are fixed sentences (texts.hpp) and never carry a key, a token or a decrypted value,
// because callers may log them. Plain value types, any thread.
#pragma once

#include <string>

#include "agent/base/errors.hpp"

namespace lumar::secrets {

// A primitive refused its input (wrong length, a point the curve rejects, bad padding).
class CryptoError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "CryptoError"; }
};

// Authentication failed: an AES-GCM tag or a MAC did not match.
class AuthError : public CryptoError {
public:
    using CryptoError::CryptoError;
    std::string kind() const override { return "InvalidTag"; }
};

// A Fernet token that is malformed, expired or fails its MAC.
class InvalidToken : public CryptoError {
public:
    using CryptoError::CryptoError;
    std::string kind() const override { return "InvalidToken"; }
};

class VaultError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "VaultError"; }
};

// The phone lock is locked: a secret can be neither read nor written.
class VaultLocked : public VaultError {
public:
    using VaultError::VaultError;
    std::string kind() const override { return "VaultLocked"; }
};

class SealError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "SealError"; }
};

// The lock did not do what was asked; the previous state is untouched.
class LockError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "LockError"; }
};

// The check record does not open with the given key.
class WrongKey : public LockError {
public:
    using LockError::LockError;
    std::string kind() const override { return "WrongKey"; }
};

// The key is right but the box does not open; only connecting the platforms again helps.
class LayerDamaged : public LockError {
public:
    using LockError::LockError;
    std::string kind() const override { return "LayerDamaged"; }
};

}  // namespace lumar::secrets
