/*
 * Defines the platform layer's message constants declared in texts.hpp; each route line keeps a
 * bare {} that the caller fills.
 */
#include "agent/platforms/texts.hpp"

namespace lumar::platforms {

const char* const VERIFY_UNSUPPORTED = "площадка проверку не поддерживает";
const char* const ROUTE_UNKNOWN = "маршрут {} этой версии неизвестен, пропускаю";
const char* const ROUTE_REFUSED = "маршрут {} отклонён: значение не годится, оставляю встроенное";
const char* const ROUTES_APPLIED = "маршруты с сервера: {}";

}  // namespace lumar::platforms
