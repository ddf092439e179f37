/*
 * Defines the texts declared in texts.hpp, one constant each, read by the server client's errors;
 * those holding {} are templates whose values the raising code fills in, slot by slot, in order.
 */
#include "agent/server/texts.hpp"

namespace lumar::server {

const char* const REVOKED_TEXT = "Агент не привязан или ключ отозван.";
const char* const PAIR_CODE_REFUSED_TEXT = "Код не найден или уже использован.";
// Two slots: first the amount needed, then the balance on the account.
const char* const NOT_ENOUGH_TEXT = "нужно {} лепт, на счету {}";
const char* const TOO_MANY_TEXT = "слишком часто";
const char* const TOO_MANY_SERMON_TEXT = "слишком много работ за сутки";
const char* const SEAL_NO_PUB_TEXT = "нет открытого ключа";
const char* const VK_TASK_GONE_TEXT = "код не найден или истёк";
const char* const SERMON_GONE_TEXT = "работа не найдена";
const char* const SERVER_ANSWERED_TEXT = "сервер ответил {}";
const char* const NOT_CONFIRMED_TEXT = "сервер не подтвердил";
const char* const BAD_ANSWER_TEXT = "сервер прислал ответ, который не прочесть";
const char* const UNBIND_GONE_NOTE = "сервер уже не знает этот агент";

}  // namespace lumar::server
