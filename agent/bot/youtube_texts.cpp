/*
 * Holds the Russian chat texts for connecting a YouTube channel: the guide to making the church's
 * own Google project, the replies while the client file is awaited and checked, the sign-in
 * prompts with their failure messages, and the notes about a permanent stream key. Several texts
 * come in pairs. In each pair, the _SHARED form has the user hand the client file through an input
 * page and never paste a browser address into the chat. A {} in a text is one slot for the caller
 * to fill.
 */
#include "agent/bot/youtube_texts.hpp"

namespace lumar::bot {

// Steps 1 to 5 are shared by both help texts. As a macro of adjacent string literals, it is joined
// at compile time to each text's own step 6, so the two guides cannot drift apart. Step 4 wraps
// the values to type in <code> tags so they can be copied exactly. These tags show as markup
// unless the message is sent as HTML.
#define YT_GUIDE                                                                                                    \
    "▶️ Подключаем YouTube\n\nУ каждой церкви своя квота YouTube, поэтому один раз нужен свой проект Google. Это "  \
    "минут 10. Делайте на компьютере, под тем аккаунтом Google, которому принадлежит канал церкви. Наверху "        \
    "страницы должен быть выбран новый проект.\n\n1. Создайте проект, название любое:\n"                            \
    "https://console.cloud.google.com/projectcreate\n\n2. Включите YouTube кнопкой «Включить» (Enable):\n"          \
    "https://console.cloud.google.com/apis/library/youtube.googleapis.com\n\n3. Настройте вход: название любое, "   \
    "аудитория «Внешняя» (External), почта ваша:\nhttps://console.cloud.google.com/auth/overview\n\n4. В разделе " \
    "Branding впишите и нажмите Save. Логотип не загружайте.\nApplication home page: "                             \
    "<code>https://lumar.invalid</code>\nApplication privacy policy link: "                                        \
    "<code>https://lumar.invalid/privacy</code>\nAuthorized domains: <code>lumar.invalid</code>\n"                  \
    "https://console.cloud.google.com/auth/branding\nЗатем слева на той же странице откройте раздел Audience, "     \
    "нажмите «Опубликовать приложение» (Publish app) и Confirm. Без этого вход в YouTube будет слетать каждые 7 "   \
    "дней:\nhttps://console.cloud.google.com/auth/audience\n\n5. Создайте клиент типа «Приложение для ПК» "         \
    "(Desktop app) и скачайте файл кнопкой Download JSON:\nhttps://console.cloud.google.com/auth/clients/create\n\n"

// The chat form: step 6 asks for the downloaded file right here, and /start backs out.
const char* const YT_APP_HELP = YT_GUIDE "6. Пришлите этот файл сюда. Дальше я всё сделаю сам.\n\nПередумали: /start";
// The shared form: step 6 points at the button under the message and the input page, and says not
// to send the file to the chat.
const char* const YT_APP_HELP_SHARED =
    YT_GUIDE "6. Нажмите кнопку под этим сообщением и передайте файл через страницу ввода. Сюда в чат его присылать "
             "не надо. Дальше я всё сделаю сам.\n\nПередумали: /start";
#undef YT_GUIDE

// Shown with the sign-in link. A browser on the same computer lets the answer be picked up by
// itself. A browser elsewhere ends on an unreachable page, so the text asks for that page's
// address as one message. It also walks the user past Google's unverified-app warning.
const char* const SETUP_HELP_YOUTUBE =
    "▶️ <b>Подключаем YouTube</b>\n\nОткройте ссылку в браузере <b>на этом же компьютере</b>, войдите под аккаунтом "
    "канала и разрешите доступ. Google покажет «приложение не проверено» — это нормально: «Дополнительно» → "
    "«Перейти».\n\nДальше ничего делать не нужно — я подхвачу сам.\n\nЕсли браузер открыли на <b>другом</b> "
    "устройстве, страница в конце скажет «сайт недоступен». Тогда просто скопируйте адрес из строки браузера и "
    "пришлите его сюда одним сообщением.";
// The shared counterpart: the browser must run on the computer where the bot works, a phone will
// not finish the sign-in, and the address is not to be sent here.
const char* const YT_LINK_SHARED =
    "▶️ <b>Подключаем YouTube</b>\n\nОткройте ссылку в браузере <b>на компьютере церкви</b>, на том, где работает "
    "бот: на телефоне вход не завершится. Войдите под аккаунтом канала и разрешите доступ. Google покажет "
    "«приложение не проверено» — это нормально: «Дополнительно» → «Перейти».\n\nДальше ничего делать не нужно — я "
    "подхвачу сам. Адрес из браузера сюда присылать не надо.";
// Reminder while the step 5 file is awaited; it names the client_secret prefix of the downloaded
// file.
const char* const YT_APP_WAIT =
    "Жду файл с шага 5. Он скачивается с названием вроде client_secret_… Пришлите его сюда как файл. Передумали: "
    "/start";
const char* const YT_APP_WAIT_SHARED =
    "Жду файл с шага 5: он скачивается с названием вроде client_secret… В чат его присылать не надо, передайте через "
    "страницу ввода: кнопка ниже. Передумали: /start";
// For a file that is not a desktop client's; YT_APP_WEB below is the separate reply for a
// web-application client.
const char* const YT_APP_BAD =
    "Это не тот файл. Нужен файл с шага 5: клиент типа «Приложение для ПК», кнопка Download JSON.";
const char* const YT_APP_WEB =
    "Этот файл от клиента типа «Веб-приложение», с ним вход не сработает. Создайте клиент типа «Приложение для ПК» "
    "(Desktop app) и пришлите его файл.";
const char* const YT_APP_WEB_SHARED =
    "Этот файл от клиента типа «Веб-приложение», с ним вход не сработает. Создайте клиент типа «Приложение для ПК» "
    "(Desktop app) и передайте его файл через страницу ввода.";
// Asks for the file again after its download failed.
const char* const YT_APP_NO_LOAD = "Файл не скачался, такое бывает со связью. Пришлите его ещё раз.";
// Tells the user the file stays on this computer only and that Google sign-in comes next.
const char* const YT_APP_OK = "✅ Файл принят и лежит только на этом компьютере. Теперь вход в Google.";
// For when the local place that receives Google's answer is taken by another program. The chat
// form falls back to pasting the browser address; YT_BUSY_SHARED can only suggest closing programs
// or restarting and starting over.
const char* const YT_BUSY =
    "Принять ответ Google на этом компьютере сам не смогу — нужное место занято другой программой. Ничего "
    "страшного: войдите по ссылке выше, а когда браузер покажет «сайт недоступен» или чужую страницу, скопируйте "
    "адрес из строки браузера и пришлите его сюда одним сообщением.";
const char* const YT_BUSY_SHARED =
    "Принять ответ Google на этом компьютере сам не смогу: нужное место занято другой программой. Закройте лишние "
    "программы или перезагрузите компьютер, потом нажмите «YouTube» внизу и начните заново.";
// {} is the number of minutes waited. The chat form still accepts a pasted address if access was
// granted; the shared form only offers a restart.
const char* const YT_TIMEOUT =
    "Ответа от Google так и не дождался ({} минут). Если вы уже разрешили доступ — пришлите сюда адрес из строки "
    "браузера одним сообщением. Если нет — нажмите «YouTube» внизу и начните заново.";
const char* const YT_TIMEOUT_SHARED =
    "Ответа от Google так и не дождался ({} минут). Откройте ссылку в браузере на компьютере церкви: нажмите "
    "«YouTube» внизу и начните заново.";
// Names the prefix the pasted address must begin with.
const char* const YT_WAIT_HINT =
    "Жду адрес из строки браузера после входа в Google — он начинается с http://localhost. Пришлите его одним "
    "сообщением или отмените: /start";
const char* const YT_WAIT_HINT_SHARED =
    "Жду, пока вы войдёте в Google в браузере на компьютере церкви. Адрес из браузера сюда присылать не надо. "
    "Отменить: /start";
// {} sits right after the word for channel with no space; YT_CANCELLED_WORDS starts with its own
// space and dash, which suits that slot.
const char* const YT_NOT_GIVEN =
    "Google не дал доступ к каналу{}. Попробуйте ещё раз: нажмите «YouTube» внизу и войдите заново, разрешив доступ.";
const char* const YT_CANCELLED_WORDS = " — вход отменили";
// {} takes a reason; YT_NO_LINK is a lowercase fragment of that shape. A retry here goes through
// /setup_youtube rather than the button.
const char* const YT_NO_TOKEN = "Google не отдал доступ: {}\nПопробуйте ещё раз: /setup_youtube";
const char* const YT_NO_LINK = "нет связи с Google";
const char* const YT_BAD_CODE = "Код не подошёл: {}\nПопробуйте ещё раз.";
const char* const YT_LOST = "Что-то сбилось, начните заново: /setup_youtube";
// {} lists the platforms now connected.
const char* const YT_CONNECTED = "✅ YouTube подключён. Площадки: {}.";

// The stream-key notes: a key made, none needed, one found and bound ({} is its name), or several
// found and the user asked to choose.
const char* const YT_STREAM_MADE =
    "🔑 Завёл на канале постоянный ключ потока: эфиры будут цепляться к нему, и он есть в аварийной карточке.";
const char* const YT_STREAM_NONE =
    "Постоянного ключа потока на канале нет — и не нужно: я буду заводить ключ на каждый эфир сам, а OBS настроен "
    "на раздачу и его не заметит.";
const char* const YT_STREAM_FOUND =
    "🔑 Нашёл постоянный поток «{}» и привязал его — эфиры будут цепляться к нему, ключ в OBS менять не придётся.";
const char* const YT_STREAM_ASK =
    "На канале несколько постоянных потоков. Какой ваш рабочий — тот, что прописан в OBS или vMix?";
// The wording for declining every permanent stream and making a key per broadcast;
// YT_STREAM_DROPPED is the matching reply.
const char* const YT_STREAM_NEW_EACH = "Не нужно, заводи новый каждый раз";
const char* const YT_STREAM_DROPPED = "Понял, буду заводить ключ на каждый эфир сам.";
const char* const YT_STREAM_BOUND = "🔑 Привязал. Ключ в OBS менять не придётся.";
// Usage hint for the /yt_stream command and its id argument.
const char* const YT_STREAM_WHICH = "Укажите id постоянного потока: /yt_stream <id>";
const char* const YT_STREAM_KEPT = "✅ Постоянный поток запомнен.";

}  // namespace lumar::bot
