// Fixed texts of the secrets subsystem: error sentences that may reach the log or a
// person. None of them ever carries a value. Constants, any thread.
#pragma once

namespace lumar::secrets::texts {

// Vault.
extern const char* const VAULT_KEY_UNREADABLE;
extern const char* const VAULT_UNDECRYPTABLE;
extern const char* const VAULT_NOT_JSON;
extern const char* const VAULT_NOT_OBJECT;
extern const char* const LOCKED;

// Configuration adapter.
extern const char* const WORKING_FILE_NOT_JSON;
extern const char* const WORKING_FILE_IN_MEMORY;

// Sealed envelopes.
extern const char* const SEAL_UNREADABLE;
extern const char* const SEAL_UNKNOWN_KIND;
extern const char* const SEAL_FIELD_UNREADABLE;
extern const char* const SEAL_FIELD_LENGTH;
extern const char* const SEAL_LENGTH;
extern const char* const SEAL_NOT_FOR_US;
extern const char* const SEAL_INVALID;

// Phone lock.
extern const char* const LOCK_KEY_LENGTH;
extern const char* const LOCK_ALREADY_ON;
extern const char* const LOCK_NOT_VERIFIED;
extern const char* const LOCK_OFF;
extern const char* const LOCK_WRONG_KEY;
extern const char* const LOCK_DAMAGED;
extern const char* const LOCK_IS_LOCKED;
extern const char* const LOCK_CODE_UNREADABLE;
extern const char* const LOCK_CODE_LENGTH;
extern const char* const LOCK_PAGE_KEY_UNREADABLE;
extern const char* const LOCK_FILES_UNREADABLE;
extern const char* const LOCK_RENEWED_WHILE_LOCKED;
extern const char* const FILE_NOT_WIPED;
extern const char* const FILE_NOT_REMOVED;
extern const char* const VAULT_NOT_FLUSHED;

}  // namespace lumar::secrets::texts
