// The two display formats the dashboard, the history views and the developer reports share: a duration in
// milliseconds and the local time of a history entry.
//
// Pure functions (the timestamp reads the user's time zone through ICU); any thread. Nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavik {

// ms ≤ 999: "<ms>ms" (negative counts too); below a minute "%.1fs" of the seconds; else "%.1fmin" of the
// minutes (0 → "0ms", 1000 → "1.0s", 59999 → "60.0s", 60000 → "1.0min").
std::string formatDurationMs(int64_t ms);
// "M月d日 HH:mm" (zh_CN) of the instant in the user's time zone (`timeZoneID`, an Olson zone, for tests).
std::string formatHistoryTimestamp(int64_t ms, const std::optional<std::string>& timeZoneID = std::nullopt);

}  // namespace tavik
