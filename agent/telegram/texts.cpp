/*
 * Defines the Russian sentences the Telegram link shows. They cover tray notes and settings-page
 * lines for each route state: outage, refusal before or after pairing, a bad bot key, and shared
 * mode not yet paired or cut off. It also holds the alive lines per path, path names, file-fetch
 * error prefixes and the tray notices. Being defined once here, each string has a single
 * definition that every user shares.
 */
#include "agent/telegram/texts.hpp"

namespace lumar::telegram {

// Short tray note for a plain outage; DOWN_TEXT is the longer settings-page line for the same
// state.
const char* const TRAY_NOTE = "бот не слышит: проверьте интернет, пробую снова сам";
const char* const DOWN_TEXT =
    "нет связи — бот сейчас не слышит сообщений. Проверьте интернет на этом компьютере; программа пробует снова сама";
// The _NEW pair asks for a pairing code; the _OFF pair says the server refuses, as for an account
// that is switched off.
const char* const REFUSED_NOTE_NEW = "бот не слышит: введите код привязки — правой кнопкой → Настройка";
const char* const REFUSED_NOTE_OFF = "бот не слышит: сервер Лумара не пускает — аккаунт отключён?";
const char* const REFUSED_TEXT_NEW =
    "напрямую Телеграм не открывается, а через сервер Лумара бот заработает после привязки — введите код привязки ниже";
const char* const REFUSED_TEXT_OFF =
    "напрямую Телеграм не открывается, а сервер Лумара не пускает: аккаунт отключён или бот отвязан — загляните в "
    "@lumarhub_bot";
// Only the instruction to enter a new key through the settings menu; BAD_TOKEN_TEXT states that
// the key is invalid.
const char* const BAD_TOKEN_NOTE = "введите новый: правой кнопкой → Настройка…";
const char* const BAD_TOKEN_TEXT = "ключ бота недействителен — бот не слышит. Введите новый ключ из @BotFather ниже";
const char* const SHARED_NEW_NOTE = "введите код привязки: правой кнопкой → Настройка";
const char* const SHARED_NEW_TEXT = "бот заработает после привязки кодом";
const char* const SHARED_OFF_NOTE = "бот не слышит: сервер Лумара не пускает этот компьютер";
const char* const SHARED_OFF_TEXT =
    "сервер Лумара не пускает этот компьютер: аккаунт отключён или компьютер отвязан. Загляните в @lumarhub_bot";
// The reason recorded for a path the service refused: agent not paired or switched off.
const char* const REFUSED_WHY = "сервер Лумара не пустил (агент не привязан или отключён)";

// Settings-page lines: one while the link is still being checked, then one per path once it
// answers.
const char* const CHECKING_TEXT = "проверяю связь…";
const char* const ALIVE_DIRECT_TEXT = "на связи напрямую";
const char* const ALIVE_RELAY_TEXT = "на связи через сервер Лумара";
const char* const ALIVE_CUSTOM_TEXT = "на связи (путь задан в настройках)";

const char* const PATH_DIRECT = "напрямую";
const char* const PATH_RELAY = "через сервер Лумара";
const char* const PATH_CUSTOM = "по адресу из настроек";

// FILE_STATUS and FILE_NETWORK end in a space because the status number or the failure kind is
// appended to them.
const char* const FILE_REFUSED = "сервер Лумара не пустил за файлом";
const char* const FILE_STATUS = "Телеграм не отдал файл: ответ ";
const char* const FILE_NETWORK = "файл из Телеграма не скачался: ";

// Raised by on_route_change. The shared one is for an unrefused outage in shared mode. The next
// three split an outage by pairing and refusal, and the last is for a bad key.
const char* const NOTICE_SHARED_DOWN =
    "Нет связи с сервером Лумара — бот не слышит. Проверьте интернет; программа пробует снова сама.";
const char* const NOTICE_DOWN_NOT_PAIRED =
    "Нет связи с Телеграмом: напрямую он закрыт, а через сервер Лумара бот заработает после привязки. Введите код "
    "привязки: правой кнопкой → Настройка.";
const char* const NOTICE_DOWN_REFUSED =
    "Нет связи с Телеграмом: сервер Лумара не пускает — аккаунт отключён или бот отвязан. Загляните в @lumarhub_bot.";
const char* const NOTICE_DOWN = "Нет связи с Телеграмом — бот не слышит. Проверьте интернет; программа пробует снова сама.";
const char* const NOTICE_BAD_TOKEN =
    "Ключ бота недействителен — бот не слышит. Введите новый ключ из @BotFather: правой кнопкой → Настройка.";

}  // namespace lumar::telegram
