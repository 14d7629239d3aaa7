// The dashboard's usage figures: how much the user dictates and how much time dictation saves compared with
// typing at 50 characters per minute, for today, in total and per day over the last seven days.
//
// `TavikDataStore::dashboardStats` (data_store.h) reads the current profile's last 2000 history and feedback
// lines and its dictionary and computes one `TavikDashboardStats`; `dailyUsage` builds the seven-day trend.
// Days follow the user's calendar and time zone; the trend finds a day by its whole date (year, month and
// day) and labels it "M/d". Sums and differences saturate at the ends of the 64-bit range (stored records
// may hold any value). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/history_entry.h"

namespace tavik {

struct TavikDailyUsage {
  std::string label;  // "M/d" without leading zeros ("3/7")
  int64_t turnCount = 0;
  int64_t chars = 0;
  int64_t recordingMs = 0;
  int64_t savedMs = 0;

  bool operator==(const TavikDailyUsage&) const = default;
};

struct TavikDashboardStats {
  int64_t turnCount = 0;
  int64_t todayRecordingMs = 0;
  int64_t todayChars = 0;
  int64_t todaySavedMs = 0;
  int64_t speakingCharsPerMinute = 0;
  int64_t totalRecordingMs = 0;
  int64_t totalChars = 0;
  int64_t estimatedSavedMs = 0;
  int64_t dictionaryCount = 0;
  int64_t feedbackCount = 0;
  std::vector<TavikDailyUsage> dailyUsage;  // seven days, oldest first

  bool operator==(const TavikDashboardStats&) const = default;
};

inline constexpr int64_t kAssumedTypingCharsPerMinute = 50;
inline constexpr size_t kStatisticsLinesConsidered = 2000;
inline constexpr int kTrendDays = 7;

// 0 below one character, else round(chars / 50 × 60000): 1200 ms per character.
int64_t typingTimeMs(int64_t chars);
// totalMs − recordingMs, at least 0.
int64_t processingTimeMs(const TavikHistoryEntry& entry);

// The figures of the given records. `nowMs` and `timeZoneID` (an ICU/Olson zone, nullopt: the user's) fix
// "today"; the dashboard passes the current time.
TavikDashboardStats computeDashboardStats(const std::vector<TavikHistoryEntry>& history,
                                          int64_t feedbackCount, int64_t dictionaryCount, int64_t nowMs,
                                          const std::optional<std::string>& timeZoneID = std::nullopt);
std::vector<TavikDailyUsage> dailyUsage(const std::vector<TavikHistoryEntry>& entries);
std::vector<TavikDailyUsage> dailyUsage(const std::vector<TavikHistoryEntry>& entries, int64_t nowMs,
                                        const std::optional<std::string>& timeZoneID);

}  // namespace tavik
