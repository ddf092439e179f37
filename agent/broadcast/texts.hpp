// Words of the streamer's report and of its parts' statuses.
#pragma once

namespace lumar::broadcast::texts {

extern const char* const NOT_CONFIRMED;     // verification said no without a reason
extern const char* const UNVERIFIED;        // created, the check itself failed
extern const char* const HELD_STATUS;       // a prepared part
extern const char* const HELD_UNVERIFIED;   // suffix for a prepared part whose check failed
extern const char* const LATER;             // a platform without an advance form
extern const char* const REPORT_TITLE;      // {title}
extern const char* const REPORT_COUNT;      // {ok} {total}
extern const char* const LINE_OK;           // {label} {url} {status}
extern const char* const LINE_FAILED;       // {label} {error}

}  // namespace lumar::broadcast::texts
