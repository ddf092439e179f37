/*
 * Builds what the chat and the settings page say about the RUTUBE login window. Fixed messages are
 * constants; the manual instructions are assembled at start-up from MANUAL_STEPS and
 * MANUAL_WARNING. rt_event_text, rt_outcome and rt_page_outcome choose a text by event or
 * LoginStatus. They put in the wait limit in minutes and, when RUTUBE rejected the login, an extra
 * sentence. The page versions carry no emoji or error detail and point to the page's manual item
 * instead of a chat button.
 */
#include "agent/bot/connect/rt_texts.hpp"

#include <spdlog/fmt/fmt.h>

#include <chrono>

namespace lumar::bot {

namespace {

using platforms::LoginStatus;

// Whole minutes of the window's wait.
const long M = std::chrono::duration_cast<std::chrono::minutes>(platforms::LoginTimes{}.wait_limit).count();

// The studio host is put in twice: the page to open, and where its cookies are listed.
const std::string MANUAL_STEPS = std::string("1. Откройте ") + platforms::RUTUBE_STUDIO_HOST +
                                 " в <b>приватном окне</b> (Ctrl+Shift+N) и войдите.\n2. F12 → Application → Cookies → " +
                                 platforms::RUTUBE_STUDIO_HOST + ".\n";
const std::string MANUAL_WARNING =
    "⚠️ Именно приватное окно, и закройте его после — иначе вход в боте и в браузере будут выбивать друг друга.";

}  // namespace

const char* const RT_NO_BROWSER =
    "На этом компьютере не нашёл ни Microsoft Edge, ни Google Chrome — окно входа открыть нечем. Можно подключить "
    "RUTUBE вручную: кнопка ниже.";
const char* const RT_ALREADY = "Окно входа RUTUBE уже открыто на компьютере — войдите в нём, я жду.";
const char* const RT_OPENING = "🟣 Открываю окно входа RUTUBE на компьютере, где работает бот…";
const char* const RT_CRASH =
    "Окно входа RUTUBE сломалось на ходу. Попробуйте ещё раз — или подключите вручную.";
const char* const RT_SAVED_AFTER_CRASH =
    "✅ Вход в RUTUBE получен и сохранён, но на последнем шаге у меня случился сбой, и часть сообщений могла не "
    "дойти. Нажмите «RUTUBE» внизу (или /status) — проверю вживую: если он зелёный, делать ничего не нужно.";
const char* const RT_NOT_SAVED_AFTER_CRASH =
    "Вход в RUTUBE получился, но сохранить его у меня не вышло — RUTUBE пока НЕ подключён. Нажмите «Войти в RUTUBE "
    "ещё раз»: вход в окне уже есть, и окно, скорее всего, закроется само.";
const char* const PAGE_RT_NO_BROWSER =
    "На этом компьютере нет ни Microsoft Edge, ни Google Chrome, окну входа нечем открыться. Поставьте один из них "
    "или подключите вручную: пункт «Если окно входа не открылось» в этом шаге.";
const char* const PAGE_RT_CRASH = "Окно входа RUTUBE сломалось на ходу. Попробуйте ещё раз.";
const char* const PAGE_RT_NOT_LIVE = "Вход в окне был, но RUTUBE не ответил программе. Попробуйте ещё раз через минуту.";
const char* const PAGE_RT_NOT_SAVED =
    "Вход в RUTUBE получился, но сохранить его не вышло. Попробуйте ещё раз: вход в окне уже есть, и оно, скорее "
    "всего, закроется само.";

// MANUAL_STEPS and MANUAL_WARNING are defined earlier in this file, so they are initialized before
// these strings that join them.
const std::string RUTUBE_MANUAL = "✍️ <b>Ручной способ</b>\n\n" + MANUAL_STEPS +
                                  "3. Пришлите три значения одним сообщением, каждое со своей строки:\n"
                                  "<code>jwt=…</code>\n<code>refreshToken=…</code>\n<code>csrftoken=…</code>\n\n" +
                                  MANUAL_WARNING;
// The shared variant has no heading and sends the three values to the input page instead of the
// chat.
const std::string RUTUBE_MANUAL_SHARED =
    MANUAL_STEPS +
    "3. Впишите три значения (jwt, refreshToken, csrftoken) на странице ввода: кнопка в следующем сообщении. В чат их "
    "присылать не надо.\n\n" +
    MANUAL_WARNING;

std::string rt_event_text(platforms::LoginEvent event) {
    switch (event) {
        case platforms::LoginEvent::opened:
            return fmt::format(
                "Окно RUTUBE открыто на компьютере. Войдите как обычно — по телефону или почте, в аккаунт канала "
                "церкви. Как только вход получится, окно закроется само, и я напишу сюда. Жду до {} минут.",
                M);
        case platforms::LoginEvent::seen:
            return "Вижу вход, проверяю…";
        case platforms::LoginEvent::half:
            return fmt::format(
                "Жду ещё {} минут. Если окно потерялось — поищите его на панели задач внизу экрана.", M - M / 2);
    }
    // Reached only for a value outside the three cases, giving an empty text.
    return {};
}

std::string rt_outcome(const platforms::LoginResult& result) {
    // The refusal sentence goes into the timeout and closed texts only; no_browser and the default
    // ignore it.
    std::string refused =
        result.rejected ? "Вход в окне был, но RUTUBE не пустил с ним бота в Студию — проверьте, что входите в "
                          "аккаунт, где есть канал церкви. "
                        : "";
    switch (result.status) {
        case LoginStatus::timeout:
            return fmt::format("⏱ Прошло {} минут, а вход в RUTUBE так и не завершился — окно я закрыл. {}Ничего "
                               "страшного: нажмите, когда будете у компьютера, и окно откроется снова.",
                               M, refused);
        case LoginStatus::closed:
            return "Окно RUTUBE закрыли, а вход не завершён. " + refused +
                   "Ничего страшного — откроем ещё раз, когда будете готовы.";
        case LoginStatus::no_browser:
            return RT_NO_BROWSER;
        default:
            // The default covers every other status. result.detail goes in parentheses only when
            // it is non-empty: detail "x" gives "… (x). …".
            return "Окно входа не открылось" + (result.detail.empty() ? "" : " (" + result.detail + ")") +
                   ". Попробуйте ещё раз, а если снова не выйдет — подключите вручную.";
    }
}

// The same choice as rt_outcome, in the settings page's wording, with no detail.
std::string rt_page_outcome(const platforms::LoginResult& result) {
    std::string refused = result.rejected ? "Вход в окне был, но RUTUBE не пустил программу в студию: войдите в "
                                            "аккаунт, где есть канал церкви. "
                                          : "";
    switch (result.status) {
        case LoginStatus::timeout:
            return fmt::format(
                "Прошло {} минут, а вход так и не завершился, окно закрылось. {}Попробуйте ещё раз, когда будете "
                "готовы.",
                M, refused);
        case LoginStatus::closed:
            return "Окно RUTUBE закрыли до конца входа. " + refused + "Попробуйте ещё раз.";
        case LoginStatus::no_browser:
            return PAGE_RT_NO_BROWSER;
        default:
            return "Окно входа не открылось. Попробуйте ещё раз, а если снова не выйдет, подключите вручную: пункт "
                   "«Если окно входа не открылось» в этом шаге.";
    }
}

// One {} for the error kind; rt_channel formats it through fmt::runtime.
const char* const LOG_RT_CHANNEL_FAILED = "имя канала RUTUBE не узнал: {}";

}  // namespace lumar::bot
