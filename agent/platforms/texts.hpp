// Words of the platform layer that reach people or the log. Constants, read from
// any thread; the code that builds each line fills in its values.
#pragma once

namespace lumar::platforms {

// Status of a broadcast on a platform that cannot be asked about it.
extern const char* const VERIFY_UNSUPPORTED;

// Route log lines; {name} and {names} are filled by the caller.
extern const char* const ROUTE_UNKNOWN;   // "маршрут {name} этой версии неизвестен, пропускаю"
extern const char* const ROUTE_REFUSED;   // "маршрут {name} отклонён: значение не годится, оставляю встроенное"
extern const char* const ROUTES_APPLIED;  // "маршруты с сервера: {names}"

}  // namespace lumar::platforms
