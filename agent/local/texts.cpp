#include "agent/local/texts.hpp"

namespace lumar::local::texts {

const char* const GONE =
    "Эта страница устарела: программа её закрыла или перезапустилась. Откройте её заново: правой кнопкой по "
    "значку Лумара у часов → «Настройка».";

const char* const SAVE_REFUSED = "Своего бота здесь не настраивают.";
const char* const PAIR_EMPTY = "Введите код привязки из @lumarhub_bot.";
const char* const KEYS_REFUSED = "Эти значения здесь не принимаются.";
const char* const CONNECT_REFUSED = "Эту площадку здесь не подключают.";
const char* const HOLD_REFUSED = "Эту площадку здесь не останавливают.";
const char* const RESET_UNSURE = "Подтвердите сброс.";
const char* const NOT_HERE = "Здесь это не работает.";
const char* const FAILED = "Не вышло. Попробуйте ещё раз.";
const char* const UPDATE_FAILED = "не вышло: ";

const char* const PAGE_TITLE = "Лумар · Настройка";
const char* const HEADING = "Лумар";
const char* const NO_CHURCH = "настройка программы";
const char* const LOCAL_ONLY = "Эта страница открыта только на этом компьютере. Никто снаружи её не видит.";
const char* const STATE_TITLE = "Состояние";
const char* const ROW_BOT = "Бот";
const char* const ROW_TELEGRAM = "Телеграм";
const char* const ROW_PAIR = "Привязка";
const char* const ROW_PLATFORMS = "Площадки";
const char* const ROW_LOCK = "Замок";
const char* const ROW_BALANCE = "Талант";
const char* const ROW_VERSION = "Версия";
const char* const BOT_NONE = "не настроен";
const char* const PAIR_NONE = "нет";
const char* const PLATFORMS_NONE = "не подключены";
const char* const LOCK_LOCKED = "заперт, откройте с телефона";
const char* const LOCK_OPEN_UNTIL = "открыт до ";
const char* const STATE_UNREAD = "Состояние не прочитано: ";
const char* const PAIR_TITLE = "Код привязки";
const char* const PAIR_BADGE = "нужен код";
const char* const PAIR_LABEL_SHARED = "Получите код в @lumarhub_bot и введите его здесь";
const char* const PAIR_OPEN_BOT = "Открыть @lumarhub_bot";
const char* const PAIR_OPEN_BOT_TAIL = ": на телефоне или здесь, где удобнее.";
const char* const PAIR_HINT_SHARED =
    "Телеграм на этом компьютере может не открываться, это не помеха: код берут с телефона, а бот заработает "
    "сам, перезапускать ничего не нужно.";
const char* const PAIR_LABEL_OWN =
    "Откройте @lumarhub_bot на телефоне → «⛪ Подключить церковь» и введите сюда код, который он пришлёт";
const char* const PAIR_HINT_OWN =
    "Телеграм на этом компьютере может не открываться — это не помеха: код берут с телефона, а бот заработает "
    "через сервер Лумара сам.";
const char* const PAIR_BUTTON = "Привязать";
const char* const PAIR_PLACEHOLDER = "ABCD-EF12";
const char* const PAIR_NEXT_HINT = "Площадки и OBS подключаются здесь же, сразу после привязки.";
const char* const PUBLIC_BOT_START = "https://t.me/lumarhub_bot?start=agent";
const char* const WAIT = "Секунду…";
const char* const PAIRED = "Привязано.";

}  // namespace lumar::local::texts
