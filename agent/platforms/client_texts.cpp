/*
 * Defines the fixed wording declared in the header, grouped by platform: RUTUBE, then YouTube,
 * then VK. Each {} is a slot the caller fills, in the order the header's notes give. Texts with a
 * bracketed platform tag go to the log and the rest reach people. Login failures are recognised by
 * these words, so their wording must stay exactly as it is.
 */
#include "agent/platforms/client_texts.hpp"

namespace lumar::platforms::texts {

const char* const RT_NO_LOGIN = "RUTUBE: вход устарел или потерян — войдите заново: /setup_rutube";
const char* const RT_REFUSED = "RUTUBE не пускает бота (ответ {}): вход устарел";
const char* const RT_TOO_MANY = "RUTUBE: в эфире уже максимальное число ваших трансляций";
const char* const RT_NO_ID = "RUTUBE: в ответе создания нет id эфира: {}";
const char* const RT_ANSWER_FIELDS = "поля ответа: {}";
const char* const RT_ANSWER_EMPTY = "ответ без пояснения";
const char* const RT_BAD_ID = "RUTUBE: id эфира не похож на id RUTUBE";
const char* const RT_KEY_NOT_MOVED = "RUTUBE: постоянный ключ на эфир не перешёл";
// Two forms of the same miss: this one allows that the broadcast exists but belongs to another
// account, the next one does not.
const char* const RT_NOT_THERE_OURS = "эфира с таким id в Студии нет (или он не наш)";
const char* const RT_NOT_THERE = "эфира с таким id в Студии нет";
const char* const RT_SESSION = "сессия Студии: {}";
const char* const RT_ASK_FAILED = "не смог спросить RuTube: {}";
// Like YT_NOT_BOUND, a warning marked with a leading star rather than an error.
const char* const RT_NOT_PERMANENT = "★ ключ не постоянный — пушер будет лить мимо";
const char* const RT_HIDDEN = "скрыт от зрителей (откроется при старте)";
const char* const RT_ANSWERED = "RUTUBE ответил {}";
const char* const RT_LOG_COVER = "[rutube] обложку поставить не удалось: {}";
const char* const RT_LOG_PERMKEY = "[rutube] постоянный ключ не включился: {}";
const char* const RT_LOG_RENEW_NET = "[rutube] продлить сессию не вышло: {}";
const char* const RT_LOG_RENEW_NOT = "[rutube] сессия не продлилась: {} {}";
const char* const RT_LOG_RENEW_REFUSED = "[rutube] продление отказано: {}";
const char* const RT_LOG_RENEW_NO_LOCK = "[rutube] продление пропущено: другой процесс держит замок продления";
const char* const RT_LOG_NOTIFY_FAILED = "[rutube] не смог позвать владельца: {}";
const char* const RT_LOG_CHANNEL = "[rutube] имя канала не узнал: {}";
// The nag is built from pieces: this head, then either RT_NAG_LEFT with a day count or
// RT_NAG_GONE, then RT_NAG_TAIL. The two middle pieces end in a space so the next piece can follow
// directly.
const char* const RT_NAG_HEAD = "⚠️ RUTUBE: вход бота перестал продлеваться сам.";
const char* const RT_NAG_LEFT = "Он действует ещё {} дн. ";
const char* const RT_NAG_GONE = "Он уже не действует. ";
// Ends on a comma, mid-sentence; RELOGIN_HOW_DEFAULT starts in lower case and reads as its
// continuation.
const char* const RT_NAG_TAIL = "Чтобы эфиры, обложки и описания на RUTUBE не встали, ";
// Two adjacent literals that the compiler joins into one string; it names the button first and the
// /setup_rutube command as the fallback.
const char* const RELOGIN_HOW_DEFAULT =
    "войдите заново: нажмите «Войти в RUTUBE» — на компьютере, где работает бот, откроется окно RUTUBE. "
    "Если кнопки нет — команда /setup_rutube.";

const char* const YT_NO_STREAM_TARGET = "не знаю, к какому потоку YouTube подключать эфир";
const char* const YT_STREAM_GONE = "постоянного потока YouTube на канале больше нет";
const char* const YT_STARTED = "эфир уже начинался, удалять его не буду";
const char* const YT_VIDEO_MISSING = "видео на YouTube не найдено";
const char* const YT_ASK_FAILED = "не смог спросить YouTube: {}";
const char* const YT_NOT_THERE = "эфира с таким id на канале нет";
const char* const YT_NOT_BOUND = "★ поток не привязан — эфир не примет картинку";
const char* const YT_NO_TITLE = "без названия";
// Not an error but a title, naming the permanent key.
const char* const YT_STREAM_TITLE = "Лумар: постоянный ключ";
const char* const YT_LOGIN_REFUSED = "YouTube: вход устарел, Google не продлил его ({})";
const char* const YT_NO_TOKEN = "YouTube: вход устарел или потерян — подключите YouTube заново";
const char* const YT_NO_COVER = "YouTube: файл обложки не прочитать";
const char* const YT_ANSWERED = "YouTube ответил {}: {}";

// Two forms of one refusal, for creating and for preparing a VK broadcast; only the first adds
// that the program does not create it.
const char* const VK_MINIAPP_CREATE = "в этом режиме эфир в VK создаётся по кнопке в боте, а не программой";
const char* const VK_MINIAPP_PREPARE = "в этом режиме эфир в VK создаётся по кнопке в боте";
const char* const VK_BUSY = "VK не ответил по существу: {}";
const char* const VK_ASK_FAILED = "не смог спросить VK: {}";
const char* const VK_NOT_THERE = "видео с таким id в группе нет";
const char* const VK_NO_COMMUNITY = "VK: сообщество «{}» не найдено";
const char* const VK_NO_USER = "VK не назвал владельца страницы";
const char* const VK_MINIAPP_STATUS = "эфир создаётся в VK по кнопке из бота";
const char* const VK_KEY_STATUS = "начнётся сам, когда пойдёт поток; название и обложку — в студии VK";
// Status labels that tell a live broadcast from a recording.
const char* const VK_LIVE = "живой эфир";
const char* const VK_RECORDING = "запись";
const char* const VK_LOG_COVER = "[vk] обложку поставить не удалось: {}";

}  // namespace lumar::platforms::texts
