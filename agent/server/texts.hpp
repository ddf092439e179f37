// Words of the service server client: error texts that reach people. Constants, read
// from any thread; the code that raises each error fills in its values.
#pragma once

namespace lumar::server {

extern const char* const REVOKED_TEXT;       // the agent key is no longer known
extern const char* const PAIR_CODE_REFUSED_TEXT;
extern const char* const NOT_ENOUGH_TEXT;    // "нужно {need} лепт, на счету {balance}"
extern const char* const TOO_MANY_TEXT;
extern const char* const TOO_MANY_SERMON_TEXT;
extern const char* const SEAL_NO_PUB_TEXT;
extern const char* const VK_TASK_GONE_TEXT;
extern const char* const SERMON_GONE_TEXT;
extern const char* const SERVER_ANSWERED_TEXT;  // "сервер ответил {status}"
extern const char* const NOT_CONFIRMED_TEXT;
extern const char* const BAD_ANSWER_TEXT;
extern const char* const UNBIND_GONE_NOTE;

}  // namespace lumar::server
