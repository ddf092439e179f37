/*
 * Defines the user-facing strings declared extern in wizard_texts.hpp, giving each one a single
 * definition. Several are format strings. wizard.cpp passes WHEN_TIME_ASK, WHEN_SET and CONFIRM
 * through fmt::runtime with named arguments, and picture_in.cpp passes LOG_FETCH_FAILED with one
 * positional argument. A placeholder's name must therefore match what the caller supplies, and a
 * literal brace in such a text would have to be doubled.
 */
#include "agent/bot/broadcast/wizard_texts.hpp"

namespace lumar::bot {

// LABEL_TODAY and LABEL_TOMORROW replace the weekday form in day_label for today and for the day
// after.
const char* const LABEL_TODAY = "Сегодня";
const char* const LABEL_TOMORROW = "Завтра";
// Labels the first button of the days keyboard, whose data are "when:now".
const char* const BTN_NOW = "Сейчас";
// Labels the last row of the times keyboard; its data "when:days" bring the days keyboard back.
const char* const BTN_OTHER_DAY = "← Другой день";

// Sent by start_wizard when there is no agent or no bound platform.
const char* const NEED_PLATFORM =
    "Сначала подключите хотя бы одну площадку: нажмите на неё внизу — YouTube, VK или RUTUBE.";
// Asked again, unchanged, when the title trims to nothing.
const char* const ASK_TITLE = "Название эфира?";
// Sent when the title's UTF-8 character count exceeds platforms::TITLE_MAX. The figure in this
// text is written out by hand and does not follow that constant.
const char* const TITLE_TOO_LONG = "Название длиннее 100 знаков — YouTube такое не примет. Напишите покороче.";
// The «-» named here is the answer that on_preacher turns into an empty preacher.
const char* const ASK_PREACHER = "Кто проповедует? (или «-»)";
// Shown with the days keyboard, both after the preacher and when a press goes back to the days.
const char* const WHEN_ASK =
    "Когда эфир? Выберите день кнопкой или напишите, например «завтра 11:00» или «07.11 10:00».";
// {day} is filled with day_label of the pressed day, such as LABEL_TOMORROW for the day after
// today.
const char* const WHEN_TIME_ASK = "{day}: во сколько? Нажмите время или напишите своё, например «10:30».";
// {hm} comes from hhmm of the settled time, and {day} from day_label of that time's day.
const char* const WHEN_SET = "Когда: {day}, {hm}";
// Sent when parse_when finds no time in the typed text; the state stays on the time step.
const char* const WHEN_BAD = "Не понял время. Напишите, например, «завтра 11:00» или «07.11 10:00».";
// Sent as HTML. {title} and {preacher} arrive escaped, {platforms} is the comma-separated list
// from platforms_line, and {when} is the short form of the stored time.
const char* const CONFIRM = "Создаю эфир на: {platforms}\n«{title}» · {preacher} · {when}\n\nПодтвердить?";
// Put into CONFIRM's {preacher} when the preacher was left empty.
const char* const NO_PREACHER = "—";
// BTN_CREATE and BTN_CANCEL label the confirmation buttons, whose data are "do_create" and
// "cancel".
const char* const BTN_CREATE = "✅ Создать";
const char* const BTN_CANCEL = "Отмена";
// The answer wizard_gone gives to a wizard button pressed after the wizard has ended.
const char* const WIZARD_GONE = "Этот мастер уже закрыт — из него ничего не создаю. Новый эфир: «🎬 Новый эфир».";
const char* const CREATING = "Создаю эфиры…";
const char* const PREACHES_LINE = "Проповедует: {}";

// OBS_KEY_ON_PC and the texts after it start with line breaks, so they can be appended after
// earlier text; only OBS_KEY_ON_PC and OBS_KEY_HEAD take {name}.
const char* const OBS_KEY_ON_PC =
    "\n\nРаздачи на этом компьютере нет: OBS льёт только туда, куда вставлен ключ, на остальные площадки поток "
    "сам не пойдёт. Ключ для OBS ({name}) в чат не присылаю: сообщения идут через сервер Лумара. Он на самом "
    "компьютере: правой кнопкой по значку Лумара у часов → «Настройка», шаг «OBS».";
const char* const OBS_KEY_HEAD = "\n\nКлюч для OBS (Настройки → Вещание) — {name}:\n";
const char* const NO_RELAY_HERE =
    "\nРаздачи на этом компьютере нет: OBS льёт только туда, куда вставлен ключ, на остальные площадки поток "
    "сам не пойдёт.";
const char* const RELAY_READY =
    "\n\nПоток из OBS раздам на площадки сам — ключи этого эфира уже подставлены, в OBS ничего менять не нужно.";
const char* const OBS_NEVER =
    "\n\nOBS ещё ни разу не присылал поток на этот компьютер. Настройте его один раз — адрес и ключ здесь: /obs. "
    "Без этого эфиры на площадках останутся пустыми.";

// Log lines. take_picture fills LOG_FETCH_FAILED's {} with error_kind of the caught exception.
const char* const LOG_YT_STREAM_MADE = "YouTube: заведён постоянный поток, ключ теперь один";
const char* const LOG_YT_STREAM_FAILED = "постоянный поток YouTube не заведён: {}";
const char* const LOG_LAST_STREAM_FAILED = "эфир не запомнил: {}";
const char* const LOG_DESC_UNREADABLE = "постоянное описание не прочиталось";
const char* const LOG_FETCH_FAILED = "картинка из Телеграма не скачалась: {}";

// Weekdays start at Monday and months at the first month, both indexed from zero; the array sizes
// in the declaration fix seven and twelve entries.
const char* const COVER_WEEKDAYS[7] = {"Понедельник", "Вторник", "Среда", "Четверг", "Пятница", "Суббота", "Воскресенье"};
const char* const COVER_MONTHS[12] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                      "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
const char* const COVER_MENU = "Обложка:";
// Texts with a bare {} take a single positional argument, unlike the named placeholders elsewhere
// in this file.
const char* const COVER_BALANCE = "\n\nНа вашем таланте: {} лепт.";
const char* const BTN_COV_GEN = "🎨 Нейросетью — {}";
const char* const PRICE_OWN_KEY = "бесплатно, ваш кабинет";
const char* const PRICE_LEPTA = "{} лепт";
const char* const BTN_COV_TPL = "🌾 По шаблону — бесплатно";
const char* const BTN_COV_REF = "👤 Фото проповедника + фон{}";
const char* const REF_PRICE = " — {} лепт";
const char* const BTN_COV_OWN = "🖼 Своя готовая картинка";
const char* const BTN_COV_NO = "Без обложки";
// OWN_ASK contains <b> tags, so it renders as meant only when sent as HTML.
const char* const OWN_ASK =
    "Пришлите картинку — она встанет на все площадки как есть.\n\nМожно фото или файлом. <b>Файлом лучше</b>: "
    "Телеграм не пожмёт качество.\nЯ сам приведу её к 1920×1080.";
const char* const NEED_IMAGE = "Нужна картинка — пришлите фото или файлом.";
const char* const NEED_PHOTO = "Нужна фотография — пришлите фото или файлом.";
// What take_picture replies when fetching the file from Telegram throws.
const char* const FETCH_FAILED = "Не смог забрать картинку из Телеграма — пришлите её ещё раз.";
const char* const READ_FAILED = "Не смог прочитать картинку: {}";
const char* const OWN_ACCEPTED = "Обложка принята, 1920×1080.";
const char* const REF_ASK =
    "Пришлите фотографию проповедника{}.\n\nЧеловека оставлю как есть, нейросеть дорисует вокруг него фон и свет. "
    "Лицо не перерисовывается — это принципиально.\n\nЛучше файлом и покрупнее: чем больше исходник, тем чище "
    "результат.";
const char* const REF_DRAWING = "Рисую фон вокруг человека…";
const char* const DRAW_FAILED = "Не вышло: {}";
const char* const REF_NO_BINDING = "Бот не привязан к аккаунту — нейросеть недоступна.";
// REF_SHORT and GEN_SHORT use the named placeholders {lepta} and {need}, so both must be passed by
// name.
const char* const REF_SHORT = "На таланте {lepta} лепт, нужно {need}.\nМожно прислать готовую картинку или взять шаблон.";
const char* const REF_DONE = "Готово. Человек тот же, фон новый.";
const char* const TPL_FAILED = "Не получилось: {}";
const char* const TPL_DONE = "Обложка по шаблону. Бесплатно.";
const char* const GEN_OWN_DRAWING = "Рисую обложку на вашем кабинете…";
const char* const GEN_OWN_FAILED = "Не вышло: {}\nПопробуйте «по шаблону».";
const char* const GEN_NO_BINDING =
    "Бот ещё не привязан к аккаунту — нейросеть недоступна.\nПока можно «по шаблону» или прислать свою картинку.";
const char* const GEN_DRAWING = "Рисую обложку…";
const char* const GEN_SHORT =
    "На таланте {lepta} лепт, нужно {need}.\nПополнить: @lumarhub_bot → /balance. А сейчас можно взять обложку "
    "по шаблону — она бесплатная.";
const char* const GEN_FAILED = "Обложку сделать не вышло: {}\nМожно взять по шаблону, прислать свою или продолжить без неё.";
const char* const GEN_DONE = "Обложка готова.";
const char* const GEN_SPENT = " Списано {} лепт";
const char* const GEN_LEFT = ", осталось {}.";

// HTML with the named placeholders {state} and {sample}. The <code> block lets the draft be copied
// with a tap.
const char* const DESC_SCREEN =
    "📝 <b>Постоянное описание</b>\nОдин и тот же текст под каждым эфиром — и на YouTube, и на RUTUBE, и в VK. "
    "Обычно туда пишут адрес церкви, время служений и ссылку на сайт.\n\n{state}\n\nВот заготовка — нажмите на "
    "неё, чтобы скопировать, поправьте под себя и пришлите обратно:\n<code>{sample}</code>\n\nИли пришлите свой "
    "текст одним сообщением — он заменит нынешний.";
const char* const DESC_NOW = "<b>Сейчас под эфирами стоит:</b>\n{}";
const char* const DESC_NONE = "Сейчас описание не задано — под эфиром стоит название и строка «Проповедует: …».";
const char* const BTN_DESC_SAMPLE = "📋 Взять заготовку";
const char* const BTN_DESC_OFF = "🗑 Убрать описание";
const char* const BTN_DESC_KEEP = "Оставить как есть";
const char* const DESC_EMPTY = "Нужен текст одним сообщением. Или отмените: /start";
const char* const DESC_COMMAND = "Это похоже на команду, а не на описание. Пришлите текст — или отмените: /start";
// {n} is the length of the sent text and {max} the limit, both passed by name.
const char* const DESC_TOO_LONG = "Длинновато: {n} знаков, а нужно не больше {max}. Сократите и пришлите ещё раз.";
const char* const DESC_SAVED =
    "✅ Записал. Этот текст встанет под каждым новым эфиром — на всех подключённых площадках.\n\nСменить или "
    "убрать — /opisanie";
const char* const DESC_SAMPLE_TAKEN =
    "✅ Взял заготовку. Пришлите следующим сообщением свой текст под вашу церковь — заменю им заготовку. Или "
    "оставьте как есть: нажмите любую кнопку внизу.\n\n<code>{}</code>";
const char* const DESC_REMOVED = "Убрал. Под эфиром снова будет название и строка «Проповедует: …».\nВернуть — /opisanie";
// The draft text that goes into DESC_SCREEN's {sample} and DESC_SAMPLE_TAKEN's {}.
const char* const DESC_SAMPLE =
    "Церковь «Название», город.\nБогослужения: суббота, 10:00. Молитвенное: среда, 19:00.\nАдрес: улица, дом.\n"
    "Сайт: https://example.org\nТелефон: +7 900 000-00-00";

}  // namespace lumar::bot
