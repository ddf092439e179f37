/*
 * Holds the per-kind table of head lines and page hints for sealed input, and the fixed chat texts
 * the bot sends about sealed pages and about keys pasted into the chat. seal_head and seal_hint
 * share one linear lookup over the table and return an empty view for a kind that is not listed.
 * Every value here is a constexpr array or a const pointer to a string literal, so nothing changes
 * after start-up. Texts with braces carry named placeholders that the caller fills in before
 * sending.
 */
#include "agent/bot/secrets/seal_texts.hpp"

#include <array>

namespace lumar::bot {

namespace {

// One row per kind: `kind` is the exact key the lookups compare against, `head` opens the chat
// explanation and `hint` is the short label used for the page.
struct KindWords {
    std::string_view kind;
    std::string_view head;
    std::string_view hint;
};

// The declared size must match the number of rows. Each kind should appear once, since find
// returns the first row that matches.
constexpr std::array<KindWords, 5> KINDS = {{
    {"vk_key", "🔐 URL сервера и ключ трансляции вводятся не в чате, а на отдельной странице.", "VK"},
    {"rutube_manual", "🔐 Значения входа RUTUBE вводятся не в чате, а на отдельной странице.", "RUTUBE вручную"},
    {"google_app", "🔐 Файл проекта Google передаётся не в чат, а через отдельную страницу.", "Файл проекта Google"},
    {"rtmp_out", "🔐 Адрес и ключ своего выхода вводятся не в чате, а на отдельной странице.", "Свой выход RTMP"},
    // Only the service's host asks for it: it cannot catch Google's answer itself.
    {"yt_url", "🔐 Адрес из строки браузера вводится не в чате, а на отдельной странице.",
     "Адрес из браузера после входа в Google"},
}};

// Linear scan over five rows. The returned pointer points into the static array, so it stays valid
// for the whole run.
const KindWords* find(std::string_view kind) {
    for (const auto& row : KINDS)
        if (row.kind == kind) return &row;
    return nullptr;
}

}  // namespace

std::string_view seal_head(std::string_view kind) {
    const auto* row = find(kind);
    // The view points into a string literal held by the table, so callers may keep it after the
    // call. An unknown kind gives a default, empty view.
    return row ? row->head : std::string_view();
}

std::string_view seal_hint(std::string_view kind) {
    const auto* row = find(kind);
    return row ? row->hint : std::string_view();
}

// {head} is meant for the kind's head line from seal_head, and {fp} for the sign the page must
// show. The fifteen minutes here, in SEAL_TOO_MANY and in SEAL_EXPIRED are plain text and are not
// read from any setting in this file.
const char* const SEAL_HOW =
    "{head} Она зашифрует всё прямо в браузере, и прочитать это сможет только компьютер церкви: наш сервер передаёт "
    "конверт, не открывая.\n\nНажмите кнопку ниже. На странице должен стоять знак {fp}. Знак другой — ничего не "
    "вводите и напишите @tarvik.\n\nСтраница работает 15 минут. Знак защищает от ошибки, но не от взлома нашего "
    "сервера: страницу отдаём мы. Самый надёжный путь, если вы у компьютера церкви: правой кнопкой по значку Лумара у "
    "часов → «Настройка».";
const char* const SEAL_BUTTON = "🔐 Открыть страницу ввода";
const char* const SEAL_AGAIN_BUTTON = "🔐 Открыть страницу ввода заново";
const char* const SEAL_NO_LINK =
    "Страницу ввода сейчас не открыть: сервер Лумара не ответил. Попробуйте через минуту. Если вы у компьютера "
    "церкви, введите значения прямо там: правой кнопкой по значку Лумара у часов → «Настройка».";
const char* const SEAL_TOO_MANY =
    "Открыто слишком много страниц ввода. Заполните уже открытую или подождите 15 минут, старые закроются сами.";
const char* const SEAL_FP_BAD =
    "Страница ввода сейчас не совпадает с этим компьютером, поэтому ключ туда вводить нельзя. Введите его на самом "
    "компьютере: правой кнопкой по значку Лумара у часов → «Настройка». И напишите @tarvik.";
const char* const SEAL_EXPIRED = "Страница ввода закрылась: прошло 15 минут. Нужна снова — кнопка ниже.";
const char* const SEAL_BROKEN =
    "Значения со страницы ввода не открылись на этом компьютере. Откройте страницу заново и введите их ещё раз.";
const char* const SEAL_FAILED = "Значения получил, но применить их не вышло. Попробуйте ещё раз: кнопка ниже.";
// {gone} takes KEY_IN_CHAT_GONE or KEY_IN_CHAT_STAYS, depending on whether deleting the pasted
// message worked.
const char* const KEY_IN_CHAT =
    "Ключи в чат присылать не надо: сообщения идут через сервер Лумара, а ключи площадок видеть ему незачем. {gone} "
    "Этот ключ я не использую. Если он постоянный, лучше заменить его в студии площадки.";
const char* const KEY_IN_CHAT_GONE = "Сообщение я стёр.";
const char* const KEY_IN_CHAT_STAYS = "Стереть сообщение у меня не вышло, удалите его сами.";

}  // namespace lumar::bot
