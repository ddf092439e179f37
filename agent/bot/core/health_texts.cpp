/*
 * The Russian wording that health.cpp chooses and fills. Named tables map a platform, a VK way or
 * a health name to text, and a miss falls to a separate fallback constant. "{name}" marks a hole
 * that `fill` replaces. Fragments that are appended to other text start with "\n" or a space, or
 * end without a period, so that the joined text reads right.
 */
#include "agent/bot/core/health_texts.hpp"

namespace lumar::bot {

// Row i belongs to the Health with underlying value i, for both `words_of` and `health_named`.
// Keep the order off, ok, expiring, unknown, dead, locked. The columns are the stored name, the
// colour sign and the word. Expiring and unknown share a colour, so only the word tells them
// apart.
const std::array<HealthWords, 6> HEALTH_WORDS = {{
    {"off", "⚪", "не подключена"},
    {"ok", "🟢", "работает"},
    {"expiring", "🟡", "скоро протухнет"},
    {"unknown", "🟡", "не смог проверить"},
    {"dead", "🔴", "отвалилась"},
    {"locked", "🔒", "заперто"},
}};

// Keyed by health name. Only off and dead have their own button text; other states use
// ACTION_AGAIN.
const std::array<Named, 2> ACTION = {{
    {"off", "🔌 Подключить"},
    {"dead", "🔧 Починить"},
}};
const char* const ACTION_AGAIN = "🔁 Переподключить";

const char* const VERDICT_SETUP = "площадки ещё не подключены";
const char* const VERDICT_LOCKED = "заперто, откройте с телефона";
// The dead, attention and ok notes end in ": " because `verdict` appends the platform titles.
const char* const VERDICT_DEAD = "отвалилась: ";
const char* const VERDICT_ATTENTION = "проверьте: ";
const char* const VERDICT_OK = "площадки: ";

// Keyed by `vk_way`. Each text fills "{way}" in CARD_VK_OK, so it must read on from that word. A
// way that is not listed gets VK_WAY_OTHER.
const std::array<Named, 4> VK_WAY_WORD = {{
    {"dress",
     "через VK, на постоянном ключе: эфир начинается сам, как только пойдёт поток, а кнопка «Оформить эфир в VK» "
     "ставит ему название, описание и обложку"},
    {"miniapp",
     "через VK, без ключа трансляции — на каждый эфир присылаю кнопку, и эфир в VK создаётся по её нажатию"},
    {"key", "ключом трансляции — эфир начинается сам, как только пойдёт поток"},
    {"token", "старым доступом"},
}};
// The shorter form that fills "{way}" in STATUS_VK on the status screen.
const std::array<Named, 4> VK_WAY_SHORT = {{
    {"dress", "на постоянном ключе: эфир идёт сам, кнопка «Оформить» ставит название и обложку"},
    {"miniapp", "без ключа трансляции: эфир создаётся кнопкой на каждый эфир"},
    {"key", "ключом трансляции: название и обложку правят в студии VK"},
    {"token", "старым доступом"},
}};
const char* const VK_WAY_OTHER = "ранее";

// Each reason is a whole sentence. VK_DEAD_FIX starts with a space because it is joined straight
// after it.
const std::array<Named, 4> VK_DEAD_WHY = {{
    {"dress", "Потерялись адрес сервера или ключ трансляции."},
    {"key", "Потерялись адрес сервера или ключ трансляции."},
    {"miniapp", "Не знаю, в какое сообщество выходить: адрес сообщества потерялся."},
    {"token", "VK не принял старый доступ — а новый такой он уже не выдаёт."},
}};
const char* const VK_DEAD_WHY_OTHER = "VK не отвечает боту.";
const char* const VK_DEAD_FIX =
    " Нажмите «Починить» и выберите «Через VK»: понадобятся постоянный ключ трансляции из студии VK и ссылка на "
    "сообщество. Ключа нет — «Ключа трансляции нет», там хватит ссылки.";
// Has no scheme. `vk_where` adds "/club" and a number or "/" and a short name, and HTML-escapes
// the result.
const char* const VK_DOMAIN = "vk.com";
// Starts with a line break because it follows the VK card's first line.
const char* const VK_WHERE = "\nСообщество: {address}";
const char* const VK_NO_GROUP =
    "\nСообщество не указано — поток в VK идёт, но кнопка оформления не придёт. «Переподключить» → «Через VK».";
const char* const VK_MINIAPP_KEY =
    "\nЕсть ключ трансляции из студии VK? «Переподключить» → «Через VK»: эфир пойдёт сам, а кнопка будет только "
    "оформлять — не нажали, эфир всё равно идёт.";
const char* const VK_LAST_WATCH = "\nПоследний эфир там: {url}";

// `status_lines` puts this on its own indented line. The card form below starts with a line break
// for `card_now`.
const char* const HELD_LINE = "⏸ остановлена вручную до конца эфира";
const char* const HELD_CARD =
    "\n⏸ Сейчас поток на неё остановлен вручную, до конца эфира. Остальные площадки идут. Запустить снова — на "
    "странице настройки, кнопкой «▶️ Запустить» в шаге площадки; новый эфир на ней включит её сам.";

// Telegram HTML; the time that fills "{time}" is escaped first.
const char* const STATUS_HEAD = "📡 <b>Площадки</b> · проверил в {time}";
const char* const STATUS_ALL_OFF = "Ни одна площадка ещё не подключена. Нажмите на нужную внизу — подключим.";
const char* const LOCK_SAID = "🔒 Заперто: ключи площадок закрыты замком с телефона.";
const char* const STATUS_ATTENTION =
    "Нужно внимание: {titles}. Нажмите на площадку внизу — расскажу, что с ней, и дам кнопку.";
const char* const STATUS_ALL_OK = "Всё в порядке. Нажмите на площадку внизу — расскажу подробнее.";
const char* const STATUS_VK = "🔵 VK подключён {way}.";
// Both holes take whole numbers turned to digits.
const char* const STATUS_BALANCE =
    "<b>Талант:</b> {lepta} лепт (обложка нейросетью — {price}, по шаблону — бесплатно)";
const char* const STATUS_OWN_AI_KEY = "Обложки рисуются на ВАШЕМ кабинете — лепты за них не берутся.";
const char* const STATUS_VERSION = "Версия агента: {version}";

// Ends with a period; `card_text` adds the line break before the body.
const char* const CARD_HEAD = "<b>{title}</b>: {color} {word}.";
const char* const HELPER_CARD = "Подключает и чинит площадки хозяин церкви.";
const char* const LOCK_CARD =
    "Площадка подключена, а её ключ заперт замком с телефона. Откройте замок, и площадка заработает.";
// Ends with a space because LOCK_CARD follows directly.
const char* const LOCK_LEAD = "🔒 {title}: заперто. ";
// Starts with a blank line because it follows the card body.
const char* const PAGE_HINT =
    "\n\nЕсли вы у компьютера церкви, то же самое есть на странице настройки: правой кнопкой по значку Лумара у "
    "часов → «Настройка».";
const char* const CARD_YT_OFF =
    "Нажмите «Подключить» — пришлю ссылку. Откройте её в браузере на компьютере, где работает бот, и войдите в "
    "аккаунт канала церкви.";
const char* const CARD_VK_OFF =
    "Нажмите «Подключить» — предложу способы. Обычный — «Через VK»: понадобятся постоянный ключ трансляции из студии "
    "VK и ссылка на сообщество. Эфир пойдёт сам, а кнопка поставит ему название и обложку. Ключа нет — хватит одной "
    "ссылки.";
const char* const CARD_RT_OFF =
    "Нажмите «Подключить» — на компьютере, где работает бот, откроется окно RUTUBE. Войдите в аккаунт канала церкви "
    "как обычно: по телефону или почте. Окно отдельное — ваш обычный браузер это не затронет.";
// Only RUTUBE's unknown card uses this; YouTube and VK use CARD_UNKNOWN.
const char* const CARD_RT_UNKNOWN =
    "Не смог понять, до какого числа действует вход. Надёжнее войти заново — «Переподключить».";
const char* const CARD_UNKNOWN =
    "Возможно, моргнула связь. Проверьте ещё раз через минуту («🔄 Проверить ещё раз» в статусе); не пройдёт — "
    "«Переподключить».";
// "{date}" sits right after the word because RT_UNTIL_DATE brings its own leading space, or is
// empty.
const char* const CARD_RT_OK =
    "Вход действует{date} и продлевается сам, заранее. Переподключать нужно, только если сменили аккаунт.";
// "{days}" is filled from RT_UNTIL_DAYS or RT_UNTIL_LAST_DAY, both ending in a period before the
// next sentence.
const char* const CARD_RT_EXPIRING =
    "Вход действует{date}{days} Обычно он продлевается сам, а раз не продлился — лучше обновить до эфира. Нажмите "
    "«Переподключить»: на компьютере, где работает бот, откроется окно RUTUBE. Часто вход там уже сохранён, и окно "
    "закроется само.";
const char* const CARD_RT_DEAD =
    "RUTUBE больше не пускает бота в Студию канала — вход устарел. Нажмите «Починить»: на компьютере, где работает "
    "бот, откроется окно RUTUBE. Войдите как обычно — окно закроется само, и я напишу сюда.";
const char* const CARD_YT_DEAD =
    "Google не пускает бота на канал. Так бывает, если в аккаунте Google сменили пароль или отозвали доступ. Нажмите "
    "«Починить» — пришлю ссылку: откройте её на компьютере, где работает бот, и войдите в аккаунт канала.";
const char* const CARD_YT_OK =
    "Канал подключён, вход продлевается сам. Переподключать нужно, только если сменили канал или аккаунт.";
// A line break starts it because it is appended to CARD_YT_OK.
const char* const CARD_YT_PERMANENT = "\nЭфиры цепляются к постоянному потоку — ключ в OBS менять не нужно.";
const char* const CARD_VK_OK = "Подключён {way}.";
// "{channel}" takes channel words that have already been escaped.
const char* const CARD_RT_CHANNEL = "\nRUTUBE: {channel}.";
const char* const RT_UNTIL_DATE = " до {date}";
const char* const RT_UNTIL_DAYS = " — осталось {days} дн.";
const char* const RT_UNTIL_LAST_DAY = " — осталось меньше суток.";

// Cloud-host wording for an off platform. It has no VK row, so VK keeps its usual card.
const std::array<Named, 2> CARD_OFF = {{
    {"youtube",
     "Нажмите «Подключить»: пришлю ссылку и страницу ввода. Войдите в браузере в аккаунт канала церкви и вставьте "
     "адрес из строки браузера."},
    {"rutube", "Нажмите «Подключить»: пришлю страницу ввода и скажу, какие значения взять в студии RUTUBE."},
}};
const char* const RT_FIX =
    "Нажмите «Починить» и впишите новые значения входа на странице ввода: приватное окно, вход в студию, три "
    "значения. Кнопка и подсказка придут следующим сообщением.";
const char* const YT_FIX =
    "Google не пускает бота на канал. Так бывает, если в аккаунте Google сменили пароль или отозвали доступ. Нажмите "
    "«Починить»: пришлю ссылку, войдите и вставьте адрес из строки браузера на странице ввода.";

// Not escaped here; callers escape the result where it goes into HTML.
const char* const RT_CHANNEL = "канал «{name}»";
const char* const RT_CHANNEL_BEFORE = " (раньше был «{previous}»)";
// Matched at the start of a report line by `rt_channel_in_report`, and repeated with the channel
// words in the inserted line.
const char* const RT_REPORT_LINE = "🟣 RUTUBE:";
const char* const RT_VIDEO_PATH = "/video/";

const char* const CHANGE_LOCKED = "🔒 {title}: заперто.";
// The dead, expiring and off lines lack a final period because `change_line` adds "." or
// CHANGE_HINT.
const char* const CHANGE_DEAD = "🔴 {title} отвалился";
const char* const CHANGE_EXPIRING = "🟡 {title}: вход скоро устареет и сам не продлился";
const char* const CHANGE_OFF = "⚪ {title} больше не подключён";
const char* const CHANGE_UNKNOWN = "🟡 {title}: не смог проверить — возможно, моргнула связь.";
const char* const CHANGE_BACK = "🟢 {title} снова в порядке.";
const char* const CHANGE_CONNECTED = "🟢 {title} подключён.";
const char* const CHANGE_OK = "🟢 {title} работает.";
// "{button}" is the keyboard button text, e.g. "🔴 VK". Every verb ends with the sentence's period.
const char* const CHANGE_HINT = " — нажмите «{button}» внизу, чтобы {verb}";
const char* const VERB_FIX = "починить.";
const char* const VERB_RENEW = "обновить заранее.";
const char* const VERB_CONNECT = "подключить.";

}  // namespace lumar::bot
