/*
 * Defines the fixed sentences declared in texts.hpp, in Russian. Each one is a constant pointer to
 * a string literal, so it lives for the whole program and may be read from any thread.
 */
#include "agent/secrets/texts.hpp"

namespace lumar::secrets::texts {

const char* const VAULT_KEY_UNREADABLE = "ключ хранилища не читается";
const char* const VAULT_UNDECRYPTABLE = "хранилище не расшифровалось — не тот ключ или файл битый";
const char* const VAULT_NOT_JSON = "хранилище расшифровалось, но это не JSON";
const char* const VAULT_NOT_OBJECT = "хранилище расшифровалось, но это не объект";
const char* const LOCKED = "заперто";

const char* const WORKING_FILE_NOT_JSON = "рабочий файл площадки не читается как JSON";
const char* const WORKING_FILE_IN_MEMORY = "рабочий файл держится в памяти и не имеет пути на диске";

const char* const SEAL_UNREADABLE = "конверт не читается";
const char* const SEAL_UNKNOWN_KIND = "неизвестный вид конверта";
const char* const SEAL_FIELD_UNREADABLE = "поле конверта не читается";
const char* const SEAL_FIELD_LENGTH = "поле конверта не той длины";
const char* const SEAL_LENGTH = "конверт не той длины";
const char* const SEAL_NOT_FOR_US = "конверт не для этого компьютера или не для этого кода";
const char* const SEAL_INVALID = "конверт негодный";

const char* const LOCK_KEY_LENGTH = "ключ не той длины";
const char* const LOCK_ALREADY_ON = "замок уже включён";
const char* const LOCK_NOT_VERIFIED = "слой не прочитался после записи";
const char* const LOCK_OFF = "замок выключен";
const char* const LOCK_WRONG_KEY = "ключ не подошёл";
const char* const LOCK_DAMAGED = "слой не открылся";
const char* const LOCK_IS_LOCKED = "замок заперт";
const char* const LOCK_CODE_UNREADABLE = "код не читается";
const char* const LOCK_CODE_LENGTH = "код не той длины";
const char* const LOCK_PAGE_KEY_UNREADABLE = "ключ не читается";
const char* const LOCK_FILES_UNREADABLE = "файлы выходов не прочитались";
// Holds one {} placeholder, so whoever uses it has to fill that in before it can be shown.
const char* const LOCK_RENEWED_WHILE_LOCKED = "вход площадки {} обновился при запертом замке";
// These three end in a colon and a space, so that their users can append more text after them.
const char* const FILE_NOT_WIPED = "файл не затёрт: ";
const char* const FILE_NOT_REMOVED = "файл не удалён: ";
const char* const VAULT_NOT_FLUSHED = "хранилище не сброшено на диск: ";

}  // namespace lumar::secrets::texts
