/*
 * Defines every text the local settings page shows or answers with, as Russian string constants
 * declared in texts.hpp. The strings are only stored here: nothing in this file joins them, fills
 * their placeholders or checks what they say. Many entries are fragments meant to be glued to
 * something else, and their edges show it: a leading or trailing space, a trailing colon, or a
 * leading period. A few carry named placeholders in braces ({title}, {v}, {name}, {host}) that
 * stay literal here. Some wording repeats between entries, so an edit to one copy needs the same
 * edit in the others.
 */
#include "agent/local/texts.hpp"

namespace lumar::local::texts {

// Tells the reader to reopen the page from the program's icon by the clock, via the menu item
// «Настройка», the same word PAGE_TITLE carries, so the two should stay in step.
const char* const GONE =
    "Эта страница устарела: программа её закрыла или перезапустилась. Откройте её заново: правой кнопкой по "
    "значку Лумара у часов → «Настройка».";

// Route refusals: own-bot setup, unaccepted key values, connecting a platform and holding a
// platform are each refused with a flat statement and no reason.
const char* const SAVE_REFUSED = "Своего бота здесь не настраивают.";
// PAIR_EMPTY asks for the pairing code; PAIR_KEY_FIRST says the bot key above must be saved first,
// because pairing comes after it.
const char* const PAIR_EMPTY = "Введите код привязки из @lumarhub_bot.";
const char* const PAIR_KEY_FIRST = "Сначала сохраните ключ бота выше — привязка после него.";
const char* const KEYS_REFUSED = "Эти значения здесь не принимаются.";
const char* const CONNECT_REFUSED = "Эту площадку здесь не подключают.";
const char* const HOLD_REFUSED = "Эту площадку здесь не останавливают.";
// A route answer asking to confirm the reset; the question shown before a reset is LOCK_RESET_ASK
// further down.
const char* const RESET_UNSURE = "Подтвердите сброс.";
// The generic answers: NOT_HERE says this does not work here, FAILED says it did not work and to
// try again.
const char* const NOT_HERE = "Здесь это не работает.";
const char* const FAILED = "Не вышло. Попробуйте ещё раз.";
// Starts in lower case, so it reads as a continuation of a longer line rather than a sentence of
// its own.
const char* const UPDATE_FAILED = "не вышло: ";

// PAGE_TITLE joins the name and «Настройка» with a middle dot; HEADING is the name alone and
// NO_CHURCH a lower-case subtitle reading "program setup".
const char* const PAGE_TITLE = "Лумар · Настройка";
const char* const HEADING = "Лумар";
const char* const NO_CHURCH = "настройка программы";
const char* const LOCAL_ONLY = "Эта страница открыта только на этом компьютере. Никто снаружи её не видит.";
// Labels of the state table; the empty or locked value texts for the bot, pairing, platforms and
// lock rows follow below them.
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
// Both end in their own separator, a space and ": ", so the value appended after them needs none.
const char* const LOCK_OPEN_UNTIL = "открыт до ";
const char* const STATE_UNREAD = "Состояние не прочитано: ";
// Pairing card: PAIR_BADGE reads "code needed", and the _SHARED and _OWN label and hint pairs are
// two wordings of the same step of getting a code from the bot.
const char* const PAIR_TITLE = "Код привязки";
const char* const PAIR_BADGE = "нужен код";
const char* const PAIR_LABEL_SHARED = "Получите код в @lumarhub_bot и введите его здесь";
// PAIR_OPEN_BOT is link text and PAIR_OPEN_BOT_TAIL starts with a colon, so the tail follows the
// link with no space.
const char* const PAIR_OPEN_BOT = "Открыть @lumarhub_bot";
const char* const PAIR_OPEN_BOT_TAIL = ": на телефоне или здесь, где удобнее.";
const char* const PAIR_HINT_SHARED =
    "Телеграм на этом компьютере может не открываться, это не помеха: код берут с телефона, а бот заработает "
    "сам, перезапускать ничего не нужно.";
// Names a button in the bot by its exact caption, emoji included, so the text is only right while
// that caption is unchanged.
const char* const PAIR_LABEL_OWN =
    "Откройте @lumarhub_bot на телефоне → «⛪ Подключить церковь» и введите сюда код, который он пришлёт";
const char* const PAIR_HINT_OWN =
    "Телеграм на этом компьютере может не открываться — это не помеха: код берут с телефона, а бот заработает "
    "через сервер Лумара сам.";
const char* const PAIR_BUTTON = "Привязать";
// Shows only the code's shape, four characters, a hyphen and four more; it is not a real code.
const char* const PAIR_PLACEHOLDER = "ABCD-EF12";
const char* const PAIR_NEXT_HINT = "Площадки и OBS подключаются здесь же, сразу после привязки.";
// An address rather than wording: a link into the service's public bot with a start parameter.
const char* const PUBLIC_BOT_START = "https://t.me/lumarhub_bot?start=agent";
// Short words for the page's script: WAIT ends in an ellipsis as progress, PAIRED ends in a period
// as success.
const char* const WAIT = "Секунду…";
const char* const PAIRED = "Привязано.";


// CHIP_FROM_OBS ends with a space and MBPS starts with one, so a figure such as speed::mbps
// returns sits between them: "из OBS " + "4,5" + " Мбит/с". RATE_UNKNOWN reads "measuring speed…"
// for when there is no figure.
const char* const CHIP_LIVE = "В эфире";
// Words for the case speed::low_in tests, an input rate below speed::LOW.
const char* const CHIP_LOW = "Подозрительно мало";
const char* const CHIP_FROM_OBS = "из OBS ";
const char* const CHIP_WAITING = "Эфир заведён, ждёт потока";
const char* const CHIP_NONE = "Эфира сейчас нет";
const char* const RATE_UNKNOWN = "считаю скорость…";
const char* const MBPS = " Мбит/с";

// UPDATE_HINT says the program usually updates itself and the button is only for not waiting;
// UPDATE_DONE reads "Checked."
const char* const UPDATE_TITLE = "Обновление";
const char* const UPDATE_HINT = "Обычно программа обновляется сама. Кнопка — если ждать не хочется.";
const char* const UPDATE_BUTTON = "Проверить обновление";
const char* const UPDATE_DONE = "Проверил.";

// Lock card: removing the lock needs the recovery code written down when it was switched on, and
// afterwards platform keys are back to the computer's ordinary protection only.
const char* const LOCK_TITLE = "Замок с телефона";
const char* const LOCK_LABEL = "Код восстановления, который вы записали при включении";
const char* const LOCK_PLACEHOLDER = "ABCD-EFGH-…";
const char* const LOCK_HINT =
    "Замок снимется, ключи площадок снова будут только под обычной защитой компьютера. Включить его можно заново в "
    "настройках бота.";
const char* const LOCK_BUTTON = "Снять замок";
// LOCK_LOST and its hint cover having neither phone nor code: nobody can open the locked keys, so
// a reset throws them away and platforms must be connected again.
const char* const LOCK_LOST = "Нет ни телефона, ни кода";
const char* const LOCK_LOST_HINT =
    "Запертые ключи никто не сможет открыть, и мы тоже. Сброс выбросит их, а площадки придётся подключить заново.";
const char* const LOCK_RESET_BUTTON = "Сбросить замок";
// Restates that locked keys will be lost and platforms reconnected, then asks "Reset?", so the
// reader sees the cost before confirming.
const char* const LOCK_RESET_ASK = "Запертые ключи пропадут, площадки придётся подключить заново. Сбросить?";

// Points out that the same actions exist as platform buttons at the bottom of the bot's chat.
const char* const PHONE_TOO = "То же самое можно сделать с телефона в @lumarhub_bot: кнопки площадок внизу чата.";

// BADGE_DEAD ("dropped") differs from BADGE_OFF ("not connected"); BADGE_LOCKED goes with
// STEP_LOCKED, which says to open the lock with the bot's button.
const char* const BADGE_ON = "подключена";
const char* const BADGE_DEAD = "слетела";
const char* const BADGE_OFF = "не подключена";
const char* const BADGE_LOCKED = "заперта";
const char* const BADGE_NO_LINK = "нет связи";
const char* const BADGE_READY = "готово";
const char* const STEP_LOCKED =
    "Ключи заперты замком с телефона. Откройте его кнопкой в боте, и площадка заработает.";

// TELEGRAM_DEAF says the bot is not hearing right now; PAIRED_LINE says the computer is paired.
const char* const TELEGRAM_DEAF = "бот сейчас не слышит";
const char* const PAIRED_LINE = "Компьютер привязан";

// STRIP_HELD says a platform was stopped by hand until the broadcast ends; STRIP_ON ends in " · "
// for what follows, and the two buttons open with play and pause emoji.
const char* const STRIP_HELD = "Остановлена вручную до конца эфира";
const char* const STRIP_RELEASE = "▶️ Запустить";
const char* const STRIP_ON = "Идёт поток · ";
const char* const STRIP_STOP = "⏸ Остановить";
// {title} stays literal here; the question limits the stop to one platform and says the others
// carry on.
const char* const HOLD_ASK = "Остановить поток на {title} до конца эфира? Остальные площадки продолжат.";

const char* const BUTTON_CONNECT = "Подключить";
const char* const BUTTON_RECONNECT = "Переподключить";
// Reads "waiting for sign-in…"; COPIED is the confirmation after BUTTON_COPY.
const char* const BUTTON_WAITING = "Жду входа…";
const char* const BUTTON_SAVE = "Сохранить";
const char* const BUTTON_OPEN = "Открыть";
const char* const BUTTON_COPY = "Копировать";
const char* const COPIED = "Скопировано";

// Ends with a space so YT_WAITING_ON or YT_WAITING_OFF can follow; its sentences about the right
// account and the unverified-app warning repeat word for word in YT_OFF, so edit both together.
const char* const YT_WAITING =
    "В браузере этого компьютера открыт вход в Google. Войдите под аккаунтом, которому принадлежит канал церкви, и "
    "разрешите доступ. «Приложение не проверено» — это нормально: «Дополнительно» → «Перейти». ";
// ON says the page itself will show how sign-in ended; OFF says the step turns green by itself.
const char* const YT_WAITING_ON = "Страница сама покажет, чем кончился вход.";
const char* const YT_WAITING_OFF = "Шаг позеленеет сам.";
const char* const YT_FALLBACK = "Вход не открылся? Откройте его здесь";
const char* const YT_SIGN_IN = "Войти в Google";
// YouTube states run from healthy (YT_OK) through connected but unchecked, perhaps a network blip
// (YT_UNSURE), to access gone after a password change or removed access (YT_DEAD).
const char* const YT_OK = "Канал подключён, вход продлевается сам. Переподключать нужно, только если сменили канал или аккаунт.";
const char* const YT_UNSURE =
    "Канал подключён, но проверить не вышло: возможно, моргнула связь. Если эфиры не создаются, переподключите.";
const char* const YT_DEAD =
    "Google больше не пускает программу на канал: в аккаунте сменили пароль или убрали доступ. Нажмите и войдите "
    "снова.";
const char* const YT_OFF =
    "Вход откроется в браузере этого компьютера. Войдите под аккаунтом, которому принадлежит канал церкви, и "
    "разрешите доступ. «Приложение не проверено» — это нормально: «Дополнительно» → «Перейти».";
// YT_NEED_PROJECT explains a one-time own Google project of about ten minutes; YT_PROJECT_TOO
// starts with a space and is only a sentence to append.
const char* const YT_NEED_PROJECT =
    "Один раз нужен свой проект Google, это минут 10: так YouTube считает эфиры каждой церкви отдельно. Всё делается "
    "здесь, по шагам.";
const char* const YT_PROJECT_TOO = " Для входа понадобится свой проект Google, шаги здесь же.";
// The guide steps are in order; the English words in parentheses (Enable, External, Save, Publish
// app, Confirm, Desktop app, Download) quote captions the reader sees in English.
const char* const YT_GUIDE_LEAD =
    "Делайте здесь, на этом компьютере, под аккаунтом Google, которому принадлежит канал церкви. Наверху страниц "
    "Google должен быть выбран новый проект.";
const char* const YT_GUIDE_1 = "Создайте проект, название любое.";
const char* const YT_GUIDE_2 = "Включите YouTube кнопкой «Включить» (Enable).";
const char* const YT_GUIDE_3 = "Настройте вход: название любое, аудитория «Внешняя» (External), почта ваша.";
// The "three values below" are YT_HOME_LABEL, YT_PRIVACY_LABEL and YT_DOMAINS_LABEL, kept in
// English like the form's fields.
const char* const YT_GUIDE_4 =
    "В разделе Branding впишите три значения ниже и сохраните (Save). Логотип не загружайте.";
// Warns that without publishing the app, sign-in drops every 7 days.
const char* const YT_GUIDE_5 =
    "Слева на той же странице откройте раздел Audience, нажмите «Опубликовать приложение» (Publish app) и "
    "подтвердите (Confirm). Без этого вход будет слетать каждые 7 дней.";
const char* const YT_GUIDE_6 =
    "Создайте клиент типа «Приложение для ПК» (Desktop app) и скачайте файл кнопкой «Download».";
// Says the file is in the Downloads folder with a name starting client_secret; YT_PASTE and its
// hint are the fallback of pasting the file's contents.
const char* const YT_GUIDE_7 = "Выберите скачанный файл. Он в папке «Загрузки», имя начинается с client_secret.";
const char* const YT_CHOOSE = "Выбрать файл";
const char* const YT_CHOOSE_HINT = "Дальше вход в Google откроется сам.";
const char* const YT_HOME_LABEL = "Application home page";
const char* const YT_PRIVACY_LABEL = "Application privacy policy link";
const char* const YT_DOMAINS_LABEL = "Authorized domains";
const char* const YT_PASTE = "Если файл не выбирается";
const char* const YT_PASTE_HINT = "Откройте файл блокнотом, скопируйте всё содержимое и вставьте сюда.";
// Refuses a wrong file by saying the right one weighs under a kilobyte; the text itself sets no
// limit.
const char* const YT_FILE_TOO_BIG = "Это не тот файл: нужный весит меньше килобайта.";

// RUTUBE sign-in happens in a separate window that closes itself; RT_WAITING says to look for it
// on the taskbar if it is lost.
const char* const RT_WAITING =
    "Окно RUTUBE открыто на этом компьютере. Войдите в аккаунт канала церкви: окно закроется само. Потерялось — "
    "поищите его на панели задач внизу экрана.";
const char* const RT_OFF =
    "Откроется отдельное окно RUTUBE на этом компьютере. Войдите в аккаунт канала церкви как обычно, по телефону или "
    "почте: окно закроется само. Ваш обычный браузер это не затронет.";
// RT_HOLDS ends without punctuation and RT_OK_TAIL begins with a space, so whatever goes between
// them reads as one sentence; RT_SOON likewise ends with a space before RT_EXPIRING_TAIL.
const char* const RT_HOLDS = "Вход действует";
const char* const RT_OK_TAIL = " и продлевается сам. Переподключать нужно, только если сменили аккаунт.";
const char* const RT_SOON = "Вход скоро кончится. ";
const char* const RT_EXPIRING_TAIL =
    "Обычно он продлевается сам, а раз не продлился, обновите его до эфира. Часто окно закроется само: вход там уже "
    "сохранён.";
// Covers a sign-in whose end date could not be read, advising to sign in again.
const char* const RT_UNKNOWN = "Не понял, до какого числа действует вход. Надёжнее войти заново.";
const char* const RT_DEAD = "RUTUBE больше не пускает программу в студию канала: вход устарел. Нажмите и войдите снова.";
// {name} stays literal; the trailing space lets the next sentence follow.
const char* const RT_CHANNEL = "Канал «{name}». ";
const char* const RT_MANUAL = "Если окно входа не открылось";
// {host} appears twice; the text asks for three cookie values read from the browser's developer
// tools, then closing the private window so the two sign-ins do not knock each other out.
const char* const RT_MANUAL_TEXT =
    "Откройте {host} в приватном окне (Ctrl+Shift+N) и войдите. Нажмите F12 → Application → Cookies → {host} и "
    "перепишите сюда три значения. Потом закройте приватное окно: иначе входы будут выбивать друг друга.";

// VK_DEAD_TAIL starts with a space to follow a dead-state sentence, recommending a permanent
// stream key or, lacking one, a community link.
const char* const VK_OFF = "Понадобится сообщество церкви в VK и пара минут.";
const char* const VK_DEAD_UNKNOWN = "VK не отвечает программе.";
const char* const VK_DEAD_TAIL =
    " Переподключите: лучше на постоянном ключе трансляции, а нет его — хватит ссылки на сообщество.";
// VK_ON ends with a space for what follows, VK_ON_EARLIER ("earlier") being one choice;
// VK_COMMUNITY has spaces at both ends and VK_NO_COMMUNITY starts with one.
const char* const VK_ON = "Подключён ";
const char* const VK_ON_EARLIER = "ранее";
const char* const VK_COMMUNITY = " Сообщество: ";
const char* const VK_NO_COMMUNITY = " Сообщество не указано, кнопка оформления не придёт: переподключите.";
// Two ways to connect: the recommended one through VK with a stream key, and one that needs only a
// community link.
const char* const VK_HOW = "Как подключаем?";
const char* const VK_WAY_DRESS = "Через VK";
const char* const VK_WAY_DRESS_SMALL = "рекомендуем";
const char* const VK_WAY_MINIAPP = "Ключа трансляции нет";
const char* const VK_WAY_MINIAPP_SMALL = "хватит ссылки";
// Holds bold tags around "permanent key", so it reads right only where inserted as markup; it
// warns a one-time key stops after the first broadcast.
const char* const VK_DRESS_1 =
    "Откройте сообщество церкви → «Видео» → «Начать трансляцию» → способ «Приложение». Включите там <b>постоянный "
    "ключ</b>: одноразовый перестанет работать после первого же эфира.";
const char* const VK_DRESS_2 =
    "Перепишите оттуда ключ. Адрес сервера у VK почти всегда этот, он уже вписан; в студии другой — впишите его.";
// VK_SERVER_PLACEHOLDER shows only the rtmp scheme, not a usable address.
const char* const VK_SERVER = "Адрес сервера";
const char* const VK_SERVER_NOTE = "(там он подписан «URL сервера»)";
const char* const VK_SERVER_PLACEHOLDER = "rtmp://…";
const char* const VK_KEY = "Ключ трансляции";
const char* const VK_DRESS_3 = "Ссылка на сообщество церкви: адрес из строки браузера.";
const char* const VK_BUTTON = "Подключить VK";
// The broadcast starts with the stream, and the bot's «Оформить эфир» button sets title,
// description and cover; VK_MINIAPP_TEXT says without pressing the bot's button there is no
// broadcast.
const char* const VK_DRESS_AFTER =
    "Эфир в VK начнётся сам, как только пойдёт поток. Название, описание и обложку поставит кнопка «Оформить эфир»: в "
    "тот же момент её пришлёт бот в Телеграме и покажет окошко у часов.";
const char* const VK_MINIAPP_TEXT =
    "На каждый эфир бот пришлёт в Телеграм кнопку, и эфир в VK создаётся её нажатием. Без нажатия его не будет.";
const char* const VK_MINIAPP_FIELD = "Ссылка на сообщество церкви: адрес из строки браузера";
// Lower-case descriptions of how VK is connected: the two ways above, a bare stream key, and an
// old access.
const char* const VK_WAY_TEXT_DRESS =
    "на постоянном ключе: эфир идёт сам, а кнопка «Оформить» в боте ставит название и обложку";
const char* const VK_WAY_TEXT_MINIAPP = "без ключа трансляции: эфир создаётся кнопкой в боте, на каждый эфир своей";
const char* const VK_WAY_TEXT_KEY = "ключом трансляции: эфир идёт сам, название и обложку правят в студии VK";
const char* const VK_WAY_TEXT_TOKEN = "старым доступом";
// Dead-state reasons: lost server address or key, lost community address, and an old access VK
// refused and no longer issues.
const char* const VK_DEAD_KEY = "VK не принимает прежние значения: потерялись адрес сервера или ключ трансляции.";
const char* const VK_DEAD_MINIAPP = "Программа не знает, в какое сообщество выходить: адрес сообщества потерялся.";
const char* const VK_DEAD_TOKEN = "VK не принял старый доступ, а новый такой он уже не выдаёт.";

// OBS_HOWTO ends with a colon before OBS_SERVER and OBS_KEY, the two values entered in OBS once.
const char* const OBS_SEEN = "поток приходил";
const char* const OBS_WAITING = "ждёт потока";
const char* const OBS_NO_RELAY = "без раздачи";
const char* const OBS_HOWTO = "В OBS один раз: Настройки → Вещание → Сервис «Настраиваемый…» (Custom), и два значения:";
const char* const OBS_SERVER = "Сервер";
const char* const OBS_KEY = "Ключ потока";
const char* const OBS_AFTER =
    "Дальше программа сама раздаёт поток на все подключённые площадки. Ключи площадок в OBS вводить не нужно.";
// Covers relaying switched off: the stream then reaches only the one platform whose key is in OBS;
// the text names a contact for help.
const char* const OBS_NO_RELAY_TEXT =
    "Раздача на этом компьютере выключена: поток из OBS пойдёт только на одну площадку, ключ которой вставлен в OBS. "
    "Переустановите Лумар или напишите @tarvik.";
// OBS_KEY_FOLD ends with ": " before the key; OBS_KEY_LABEL gives the OBS menu path.
const char* const OBS_KEY_FOLD = "Ключ для OBS: ";
const char* const OBS_KEY_LABEL = "Настройки OBS → Вещание";

const char* const AIR_TITLE = "Эфир";
const char* const AIR_LIVE = "идёт поток";
// AIR_LIVE_TAIL and AIR_WAIT_TAIL begin with ". ", so the text before them must not end in its own
// period.
const char* const AIR_LIVE_TAIL = ". Поток идёт: проверьте картинку и звук на каждой площадке.";
const char* const AIR_WAIT_TAIL = ". Плееры оживут, когда OBS начнёт трансляцию.";
// Covers a stream arriving from OBS with no broadcast created in the bot, so no platform links
// exist yet.
const char* const AIR_NO_LINKS =
    "Поток из OBS идёт. Эфира, заведённого в боте, здесь не видно: ссылки на площадки появятся, когда его создадут.";
const char* const AIR_FROM_OBS = "Из OBS";
const char* const AIR_HELD = "остановлена вручную";
// {v} stays literal for the figure; the usual 2–6 Mbit/s it quotes lies well above speed::LOW's
// 0.5.
const char* const LOW_SAY =
    "Из OBS идёт подозрительно мало: {v} Мбит/с. Обычно эфир идёт на 2–6 Мбит/с. Проверьте в OBS картинку и битрейт "
    "видео (Настройки → Вывод).";

// Image service key card: IMAGE_STORED and IMAGE_NONE are its two states, the second saying a key
// stays only on this computer.
const char* const IMAGE_TITLE = "Ключ сервиса картинок";
const char* const IMAGE_STORED = "Свой ключ сохранён: обложки эфиров рисуются на нём. Новый ключ заменит прежний.";
const char* const IMAGE_NONE =
    "Обложки эфиров рисует общий сервис. Если у церкви есть свой ключ сервиса картинок, впишите его сюда: он останется "
    "только на этом компьютере.";
const char* const IMAGE_FIELD = "Ключ";
const char* const IMAGE_BADGE_STORED = "свой ключ";

// Generic success answers: "Done." and "Accepted."
const char* const DONE = "Готово.";
const char* const TAKEN = "Принято.";

}  // namespace lumar::local::texts
