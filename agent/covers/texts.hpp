// The cover generator's fixed texts: what people read when a cover fails, the captions,
// the log lines, and the prompts sent to the image service as written.
// Constants only; any thread.
#pragma once

#include <string_view>

namespace lumar::covers {

// Refusals of the cover tool's input.
inline constexpr std::string_view NEED_TITLE = "Нужен заголовок обложки.";
inline constexpr std::string_view TITLE_TOO_LONG = "Заголовок слишком длинный — максимум 90 символов.";
inline constexpr std::string_view SUBTITLE_TOO_LONG = "Подзаголовок слишком длинный — максимум 60 символов.";
inline constexpr std::string_view UNKNOWN_STYLE = "Неизвестный стиль обложки. Доступны: ";

// Image service failures.
inline constexpr std::string_view TASK_NOT_STARTED = "Генерация не запустилась — попробуйте ещё раз.";
inline constexpr std::string_view RESULT_NOT_FETCHED = "Не удалось получить готовую картинку — попробуйте ещё раз.";
inline constexpr std::string_view REFERENCE_NOT_UPLOADED = "Не удалось загрузить референс — попробуйте ещё раз.";
inline constexpr std::string_view SERVICE_UNAVAILABLE = "Сервис генерации сейчас недоступен — попробуйте чуть позже.";
// {hint} is one of the API_HINTS below, or "код {code}".
inline constexpr std::string_view API_FAILED = "Генерация не удалась ({}). Попробуйте ещё раз чуть позже.";
inline constexpr std::string_view RESULT_UNREADABLE = "Генерация вернула нечитаемый результат — попробуйте ещё раз.";
inline constexpr std::string_view GENERATION_FAILED = "Генерация не удалась — попробуйте ещё раз чуть позже.";
inline constexpr std::string_view GENERATION_SLOW = "Генерация занимает дольше обычного — попробуйте ещё раз позже.";
inline constexpr std::string_view NO_RESULT_URLS = "Не получилось сгенерировать картинку — попробуйте ещё раз.";
inline constexpr std::string_view NO_PICTURE_RETURNED = "генератор не вернул картинку";

// Hints for the job API's envelope codes; any other code reads "код {code}".
inline constexpr std::string_view HINT_401 = "неверный API-ключ Kie.ai";
inline constexpr std::string_view HINT_402 = "закончились кредиты на Kie.ai";
inline constexpr std::string_view HINT_404 = "задача не найдена на Kie.ai";
inline constexpr std::string_view HINT_422 = "Kie.ai отклонил параметры запроса";
inline constexpr std::string_view HINT_429 = "превышен лимит запросов к Kie.ai";
inline constexpr std::string_view HINT_455 = "Kie.ai на техобслуживании";
inline constexpr std::string_view HINT_500 = "внутренняя ошибка Kie.ai";
inline constexpr std::string_view HINT_501 = "генерация на Kie.ai не удалась";
inline constexpr std::string_view HINT_OTHER = "код {}";

// Pictures sent by people or returned by the service.
inline constexpr std::string_view NEED_PICTURE = "Нужна картинка — пришлите фото или файлом.";
inline constexpr std::string_view PICTURE_TOO_LARGE = "картинка слишком большая — не больше 100 мегапикселей и 50 МБ";
inline constexpr std::string_view PICTURE_BROKEN = "картинка повреждена";

// Captions of the finished cover.
inline constexpr std::string_view CAPTION_GENERATED = "Обложка: {} · стиль «{}»";
inline constexpr std::string_view CAPTION_TEMPLATE = "Обложка по шаблону: {}";

// Log lines (logger "lumar.kie").
inline constexpr std::string_view LOG_API_ERROR = "Kie API ошибка ({}): code={} msg={}";
inline constexpr std::string_view LOG_WHAT_CREATE = "создание задачи";
inline constexpr std::string_view LOG_WHAT_STATUS = "статус задачи";
inline constexpr std::string_view LOG_TASK_FAILED = "Kie генерация упала: {}";
inline constexpr std::string_view LOG_NO_DETAILS = "без деталей";

// Prompts, sent to the service as written.
inline constexpr std::string_view NO_TEXT = "no people, no text, no words, no letters, no watermark";
extern const std::string_view PROMPT_PREACH;
extern const std::string_view PROMPT_PRAISE;
extern const std::string_view PROMPT_GRADIENT;
extern const std::string_view PROMPT_BIBLE;
extern const std::string_view PROMPT_MINIMAL;
extern const std::string_view PROMPT_NATURE;
extern const std::string_view BG_SHORT_PREACH;
extern const std::string_view BG_SHORT_PRAISE;
extern const std::string_view BG_SHORT_GRADIENT;
extern const std::string_view BG_SHORT_BIBLE;
extern const std::string_view BG_SHORT_MINIMAL;
extern const std::string_view BG_SHORT_NATURE;
// {bg} and {side} are filled in by the cover tool.
extern const std::string_view EDIT_PROMPT;

}  // namespace lumar::covers
