/*
 * Defines the words declared in texts.hpp; the streamer fills their {} slots in order through
 * fmt::runtime.
 */
#include "agent/broadcast/texts.hpp"

namespace lumar::broadcast::texts {

const char* const NOT_CONFIRMED = "площадка не подтвердила эфир";
const char* const UNVERIFIED = "создан (проверить не удалось)";
const char* const HELD_STATUS = "готов, подключу к потоку к началу части";
const char* const HELD_UNVERIFIED = " (проверить не удалось)";
const char* const LATER = "заведу к началу части";
const char* const REPORT_TITLE = "🎬 Эфир «{}»";
const char* const REPORT_COUNT = "Создан на {} из {} площадок.";
// Two spaces before the dash keep the link apart from the status.
const char* const LINE_OK = "{}: {}  — {}";
const char* const LINE_FAILED = "{}: ⚠️ не создан — {}";

}  // namespace lumar::broadcast::texts
