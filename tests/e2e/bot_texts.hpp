// What the bot says, exactly as people read it, for the end-to-end scenarios: written
// out here rather than taken from the agent, so that a changed text fails a test.
#pragma once

#include <string>

namespace lumar::testing::bot_texts {

// The test expects this on /start while nobody owns the bot, both before pairing and again after
// unbinding, sent with the keyboard removed.
inline const std::string WELCOME =
    "🌾 Это бот трансляций вашей церкви на базе Лумара.\n\nЧтобы связать его с вашим аккаунтом, откройте "
    "@lumarhub_bot → «⛪ Подключить церковь» и пришлите сюда код привязки одним сообщением.";
// The reply to anyone who is neither the owner nor a helper. A stranger's pairing code also gets
// this reply and never reaches the server.
inline const std::string DENY =
    "Этот бот принадлежит конкретной церкви и отвечает только её служителям.\nСвой такой же — @lumarhub_bot.";
// Expected after READY_HEAD when a paired owner or helper sends /start in the church's own bot. It
// is compared byte for byte, emoji included.
inline const std::string KB_HELP =
    "Внизу постоянные кнопки. «🎬 Новый эфир» — завести эфир. YouTube, VK и RUTUBE — цвет показывает, что с "
    "площадкой: 🟢 работает · 🟡 скоро протухнет или не смог проверить · 🔴 отвалилась · ⚪ не подключена. "
    "Нажмите на площадку — расскажу, что с ней, и дам кнопку «Подключить» или «Починить». «⚙️ Настройки» — адрес "
    "для OBS, описание под эфирами, способ VK и «Проверить все площадки».";
// KB_HELP cut after the sentence about pressing a platform, with the connect, fix and settings
// parts left out.
inline const std::string KB_HELP_HELPER =
    "Внизу постоянные кнопки. «🎬 Новый эфир» — завести эфир. YouTube, VK и RUTUBE — цвет показывает, что с "
    "площадкой: 🟢 работает · 🟡 скоро протухнет или не смог проверить · 🔴 отвалилась · ⚪ не подключена. "
    "Нажмите на площадку — расскажу, что с ней.";
// Ends in a blank line so that READY_HEAD + KB_HELP reads as one message. It holds only while no
// platform is connected.
inline const std::string READY_HEAD = "Готов к работе. Площадки: ещё не подключены.\n\n";
inline const std::string HELPER_NO =
    "Это может только хозяин церкви: ключи площадок, оплата, помощники и отвязка у него в настройках. Эфиры вы "
    "ведёте как обычно.";
inline const std::string HELPER_BY_LINK =
    "Помощника теперь зовут ссылкой, номер знать не нужно: «⚙️ Настройки» → «👥 Помощники». Перешлите ссылку "
    "человеку, он нажмёт её в Телеграме, и всё.";
// What a helper hears on pressing "revoke"; in the own bot this is the one owner action a helper
// is refused.
inline const std::string REVOKE_OWNER_ONLY =
    "«Отозвать всё» может только хозяин бота — тот, кто привязывал его кодом из @lumarhub_bot.";
// Sent with parse_mode HTML and a single "do_unbind" button, so the <b> tags belong to the
// expected text.
inline const std::string UNBIND_ASK =
    "🔓 <b>Отвязать бота от аккаунта?</b>\n\nЧто произойдёт:\n• бот перестанет быть привязан к аккаунту Лумара;\n"
    "• каналы освободятся — их сможет привязать другой аккаунт;\n• хозяином станет тот, кто введёт следующий код "
    "привязки.\n\nКлючи площадок <b>останутся на этом компьютере</b> — подключать YouTube, VK и RUTUBE заново не "
    "придётся.";
// What the second of two quick "do_unbind" presses hears, since presses are handled one after the
// other.
inline const std::string NOTHING_BOUND = "Бот и так ни к чему не привязан — пришлите код привязки.";
inline const std::string UNBOUND =
    "✅ Отвязано. Пришлите сюда новый код привязки из @lumarhub_bot — кто его введёт, тот и станет хозяином бота.";
inline const std::string PAGE_PAIRED_SHARED =
    "Привязано к аккаунту @owner. Компьютер подключается сам, перезапускать ничего не нужно: откройте @lumarhub_bot, "
    "кнопки появятся там.";
// A line from the agent's log, not a chat text; measure_bot waits for the same words in that log.
inline const std::string WAITING_FOR_CODE = "ключа агента нет: жду код привязки на странице настройки";

// The username goes in as it stands. own_bot_test passes a name holding &, < and " and compares it
// with the visible text, so those characters must show as text and not as markup.
inline std::string paired(const std::string& username) {
    return "✅ Привязано к аккаунту @" + username +
           ". Теперь подключим площадки: нажмите внизу на нужную — YouTube, VK или RUTUBE.";
}

}  // namespace lumar::testing::bot_texts
