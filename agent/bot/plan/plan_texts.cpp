/*
 * Holds the Russian texts of the plan screen, its questions and the switch reports. Texts with
 * braces are fmt templates filled by name with fmt::arg. The names must match what callers pass:
 * PLAN_LINE, for one, takes i, title, when and mark. The rest go out as they are. Some are whole
 * messages, others pieces: marks, button labels, and the retry sentence appended to
 * PLAN_NOT_CONNECTED.
 */
#include "agent/bot/plan/plan_texts.hpp"

namespace lumar::bot {

const char* const PLAN_VK_LATER = "🔵 VK для этой части: кнопку пришлю, когда раздача перейдёт на неё, к её началу.";
const char* const PLAN_EMPTY = "В плане пока ничего нет. Эфир заводит «🎬 Новый эфир».";
const char* const PLAN_GONE = "Этой части в плане уже нет. Весь план: /plan";
// Takes n, hm, day and title.
const char* const PLAN_ASK_WHEN =
    "Во сколько начнётся часть {n}? Например «{hm}», это будет {day}.\nНазвание «{title}», проповедник и обложка те же.";
const char* const PLAN_BAD_WHEN = "Не понял время. Напишите, например, «13:00» или «завтра 13:00».";
const char* const PLAN_TOO_EARLY = "Эта часть должна начаться позже, чем «{title}» ({when}). Во сколько? Например «13:00».";
const char* const PLAN_NO_NEXT = "Следующей части в плане нет. Весь план: /plan";
// cur appears twice; a named fmt argument may be used more than once, so one cur fills both.
const char* const PLAN_LIVE_ASK =
    "Сейчас идёт поток в «{cur}». Переключить раздачу на «{nxt}»?\n\nПлощадки замолчат примерно на полминуты и начнут "
    "следующую часть, эфир «{cur}» на YouTube закончится. OBS трогать не нужно.";
const char* const PLAN_SWITCHED =
    "⏭ Раздача перешла на «{title}» ({when}). Поток из OBS пойдёт туда сам, OBS трогать не нужно.";
const char* const PLAN_SWITCHED_LIVE = "⏭ Переключаю на «{title}»: площадки помолчат около полуминуты и начнут эту часть.";
const char* const PLAN_RETRY = "Попробую ещё раз через минуту.";
// Sent once per platform, in the switch where its tries run out.
const char* const PLAN_GAVE_UP =
    "🔴 «{title}»: {plat} так и не подключилась ({why}). Проверьте её кнопкой внизу; поток туда пойдёт в прежний эфир, "
    "если он ещё открыт. Повторить: /plan, кнопка «🔁 Подключить снова».";
const char* const PLAN_RETRY_GONE = "Эта часть уже не в раздаче, подключать нечего. Весь план: /plan";
const char* const PLAN_NOT_DEL = "Эту часть уже не удалить: она в раздаче или уже шла.";

const char* const PLAN_PART_OF =
    "📅 Это часть {n} плана. Ссылки уже работают, а раздача перейдёт на неё {when}. Пока поток идёт, сама она не "
    "переключается.";
const char* const PLAN_WHEN_AT = "к {hm} ({day})";
const char* const PLAN_WHEN_AFTER = "как только кончится нынешний поток";
const char* const PLAN_NOW_CURRENT = "Сейчас в раздаче «{title}» ({when}).";
const char* const PLAN_NEW_EVENT = "🎬 Эфир «{title}»";
const char* const PLAN_BTN_SECOND = "➕ Вторая часть";
const char* const PLAN_BTN_PART = "➕ Часть {n}";
const char* const PLAN_BTN_SHOW = "📅 План";
const char* const PLAN_HEAD = "📅 План эфиров";
// i counts from 1; mark is one of the marks below, built by mark_of.
const char* const PLAN_LINE = "{i}. «{title}» · {when} — {mark}";
const char* const PLAN_MARK_CURRENT = "▶ сейчас в раздаче";
const char* const PLAN_MARK_STARTED = ", поток был";
// hm is the handover time from plan::handover.
const char* const PLAN_MARK_HELD = "ждёт, раздача перейдёт сюда к {hm}";
const char* const PLAN_MARK_PAST = "прошла";
// Shown only for the current part's created but unconnected platforms.
const char* const PLAN_PLAT_OFF = "{label}: ⚠️ к этой части не подключена, поток туда идёт в прежнюю часть";
const char* const PLAN_PLAT_LINK = "{label}: {link}";
const char* const PLAN_PLAT_FAILED = "{label}: ⚠️ не создан — {error}";
const char* const PLAN_NO_REASON = "причина неизвестна";
const char* const PLAN_VK_HAND = "🔵 VK: по кнопке, пришлю к началу части";
const char* const PLAN_BTN_NEXT = "⏭ Следующая часть: «{title}»";
// plats is a comma-joined list of titles, such as "YouTube, VK".
const char* const PLAN_BTN_RETRY = "🔁 Подключить снова: {plats}";
const char* const PLAN_BTN_DEL = "🗑 Удалить «{title}»";
const char* const PLAN_BTN_MORE = "➕ Ещё часть";
const char* const PLAN_KEEP = "Хорошо, ничего не меняю.";
const char* const PLAN_DEL_ASK =
    "Удалить часть «{title}» ({when})? Её эфиры на площадках уберу, разосланные ссылки перестанут работать.";
const char* const PLAN_BTN_DEL_YES = "🗑 Да, удалить";
const char* const PLAN_BTN_NO = "Нет";
const char* const PLAN_BTN_SWITCH_YES = "⏭ Да, переключить";
const char* const PLAN_BTN_SWITCH_NO = "Нет, пусть идёт";
const char* const PLAN_PREV_PART = "прежнюю часть";
const char* const PLAN_DELETED = "🗑 Часть «{title}» убрана из плана.";
const char* const PLAN_NOT_CANCELLED = "{label}: убрать не вышло ({why}). Эфир там остался, удалите его на площадке руками.";
const char* const PLAN_CONNECTED = "✅ «{title}»: подключил {plats}.";
// Ends with a space so PLAN_RETRY follows as a second sentence.
const char* const PLAN_NOT_CONNECTED = "⚠️ {plat}: не подключил ({why}). ";
const char* const PLAN_PART_TITLE = "{title}, часть {n}";

}  // namespace lumar::bot
