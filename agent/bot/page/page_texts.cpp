/*
 * Defines the texts the settings page shows for connecting, taking values and holding streams,
 * plus the lines for the owner's chat. The other page files return these texts or throw them as
 * UserError. The HOLD texts with {} are filled with a platform title at run time.
 */
#include "agent/bot/page/page_texts.hpp"

namespace lumar::bot {

// Thrown both when the bot cannot take page work and when there is no agent.
const char* const KEYS_NOT_PAIRED = "Сначала привяжите компьютер кодом привязки выше.";
// Used whenever the parser rejects the VK text, whatever was wrong with it.
const char* const KEYS_BAD_VK =
    "Нужен Ключ трансляции из студии VK: сообщество → «Видео» → «Начать трансляцию» → «Приложение».";
const char* const KEYS_NEED_GROUP =
    "Впишите ещё ссылку на сообщество церкви: адрес из строки браузера, с названием или с номером.";
const char* const KEYS_NOT_LIVE = "Площадка не приняла эти значения. Проверьте их и попробуйте ещё раз.";
// Says the details are in the bot's chat because finish_setup writes its messages to the owner's
// chat.
const char* const KEYS_VK_OK = "Готово: VK подключён. Подробности в чате бота.";
const char* const KEYS_RT_OK = "Готово: RUTUBE подключён. Подробности в чате бота.";
const char* const KEYS_YT_OK =
    "Файл принят и лежит только на этом компьютере. В браузере открылся вход в Google: войдите под аккаунтом канала "
    "церкви и разрешите доступ.";
const char* const KEYS_BAD_GROUP =
    "Это не похоже на адрес сообщества. Откройте сообщество церкви во VK и скопируйте адрес из строки браузера.";
const char* const KEYS_VK_GROUP_OK =
    "Готово: VK подключён. На каждый эфир бот пришлёт в Телеграм кнопку, эфир в VK создаётся её нажатием.";
const char* const KEYS_KIND_NOT_HERE = "Эти значения здесь не принимаются.";
// Thrown by both connect_apply and keys_apply while the lock is locked.
const char* const LOCK_KEYS_NO = "Сначала откройте замок: кнопка в боте.";
const char* const PAGE_RT_OPENED =
    "Окно RUTUBE открывается на этом компьютере. Войдите в аккаунт канала церкви как обычно: окно закроется само.";
const char* const PAGE_RT_ALREADY = "Окно входа RUTUBE уже открыто на этом компьютере: войдите в нём.";
const char* const PAGE_YT_NEED_FILE = "Сначала выберите файл из Google: он нужен для входа.";
const char* const PAGE_YT_BAD =
    "Это не тот файл. Нужен файл с шага 5: клиент типа «Приложение для ПК», кнопка «Download». Его имя начинается с "
    "client_secret.";
const char* const PAGE_YT_WEB =
    "Этот файл от клиента типа «Веб-приложение», с ним вход не сработает. Создайте клиент типа «Приложение для ПК» "
    "(Desktop app) и выберите здесь его файл.";
const char* const PAGE_YT_OPENED =
    "В браузере открылся вход в Google. Войдите под аккаунтом канала церкви и разрешите доступ. «Приложение не "
    "проверено» — это нормально: «Дополнительно» → «Перейти».";
// Shown alone after a failed connect, or appended to PAGE_YT_NOT_OPENED when the bot said nothing
// of the sign-in.
const char* const PAGE_YT_FAILED = "Вход в Google не открылся. Попробуйте ещё раз через минуту.";
// Ends with a space because google_app_in appends the last word straight after it.
const char* const PAGE_YT_NOT_OPENED = "Файл принят, но вход не открылся. ";
const char* const CONNECT_NOT_HERE = "Эту площадку здесь не подключают.";

const char* const IMAGE_KEY_OK =
    "Готово: ключ сервиса картинок сохранён только на этом компьютере. Обложки нейросетью теперь рисуются с ним.";
// Covers both a length outside 16 to 256 and any blank or non-printable character.
const char* const IMAGE_KEY_BAD =
    "Это не похоже на ключ сервиса картинок. Скопируйте его целиком со страницы ключей сервиса и вставьте сюда.";

// HOLD_NOT_HERE, HOLD_OFF and HOLD_NOT_LIVE are thrown as they stand, without formatting, so
// braces in them would show literally.
const char* const HOLD_NOT_HERE = "Эту площадку здесь не останавливают.";
const char* const HOLD_OFF = "Раздачи здесь нет: остановить площадку можно только в OBS.";
const char* const HOLD_NOT_LIVE = "Поток сейчас не идёт: останавливать нечего.";
// This and the following texts go through fmt::format at run time with one argument, the
// platform's title. A placeholder with no matching argument throws fmt::format_error when the text
// is used, not when the code compiles.
const char* const HOLD_NO_TARGET = "На {} поток в этом эфире не идёт.";
const char* const HOLD_AGAIN = "{}: поток на неё уже остановлен.";
const char* const HOLD_DONE =
    "{}: поток остановлен. Остальные площадки идут как шли. Снова включит её «▶️ Запустить» или новый эфир на ней.";
// The texts ending in OWNER are sent to the owner, while their twins without OWNER are returned to
// the page.
const char* const HOLD_DONE_OWNER = "⏸ {}: поток остановлен вручную со страницы настройки. Остальные площадки идут.";
const char* const HOLD_NOT_HELD = "{}: поток и так идёт.";
const char* const HOLD_GOES_AGAIN = "{}: поток снова идёт.";
const char* const HOLD_GOES_AGAIN_OWNER = "▶️ {}: поток снова идёт, запустили со страницы настройки.";
const char* const HOLD_LIFTED = "{}: стоп снят. Поток пойдёт на неё вместе с остальными.";
const char* const HOLD_LIFTED_OWNER = "▶️ {}: стоп снят со страницы настройки.";

}  // namespace lumar::bot
