#include "core/usage_statistics.h"

#include <cmath>
#include <limits>
#include <memory>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "base/text.h"
#include "core/data_store.h"

namespace tavik {
namespace {

// A Gregorian calendar of the "zh_CN" locale in the given zone (the user's own when none is given).
std::unique_ptr<icu::Calendar> makeCalendar(const std::optional<std::string>& timeZoneID) {
  UErrorCode status = U_ZERO_ERROR;
  icu::TimeZone* zone = timeZoneID ? icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*timeZoneID))
                                   : icu::TimeZone::createDefault();
  std::unique_ptr<icu::Calendar> calendar(
      icu::Calendar::createInstance(zone, icu::Locale("zh", "CN"), status));
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

int64_t startOfDayMs(icu::Calendar& calendar, int64_t instantMs) {
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(static_cast<UDate>(instantMs), status);
  calendar.set(UCAL_HOUR_OF_DAY, 0);
  calendar.set(UCAL_MINUTE, 0);
  calendar.set(UCAL_SECOND, 0);
  calendar.set(UCAL_MILLISECOND, 0);
  UDate start = calendar.getTime(status);
  return U_SUCCESS(status) ? static_cast<int64_t>(start) : instantMs;
}

// A whole calendar date. The trend matches days by it, never by their label: "6/19" of last year is not
// this year's "6/19".
struct CalendarDate {
  int32_t year = 0;  // extended (proleptic) year: no era to compare as well
  int32_t month = 0;
  int32_t day = 0;

  bool operator==(const CalendarDate&) const = default;
  // The "M/d" pattern: month and day without leading zeros.
  std::string label() const { return std::to_string(month) + "/" + std::to_string(day); }
};

CalendarDate calendarDate(icu::Calendar& calendar, int64_t instantMs) {
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(static_cast<UDate>(instantMs), status);
  CalendarDate date;
  date.year = calendar.get(UCAL_EXTENDED_YEAR, status);
  date.month = calendar.get(UCAL_MONTH, status) + 1;
  date.day = calendar.get(UCAL_DATE, status);
  return date;
}

// The figures come from stored records, which may hold any 64-bit value (hand-edited, or from another
// version): sums and differences saturate at the ends of the range instead of overflowing, and a ratio beyond
// it is the nearest end. The figures are for display only.
constexpr int64_t kMaxFigure = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinFigure = std::numeric_limits<int64_t>::min();

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxFigure : kMinFigure;
  return sum;
}

int64_t saturatingSubtract(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kMaxFigure : kMinFigure;
  return difference;
}

int64_t roundedRatio(double value) {
  // 2^63 itself does not fit; every smaller double rounds into the range.
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return kMaxFigure;
  if (value <= -9223372036854775808.0) return kMinFigure;
  return static_cast<int64_t>(std::llround(value));
}

// Typing time less recording and processing time, at least 0.
int64_t savedTimeMs(int64_t chars, int64_t recordingMs, int64_t processingMs) {
  const int64_t saved =
      saturatingSubtract(saturatingSubtract(typingTimeMs(chars), recordingMs), processingMs);
  return saved < 0 ? 0 : saved;
}

struct Sums {
  int64_t recordingMs = 0;
  int64_t chars = 0;
  int64_t processingMs = 0;

  void add(const TavikHistoryEntry& entry) {
    recordingMs = saturatingAdd(recordingMs, entry.recordingMs);
    chars = saturatingAdd(chars, entry.finalChars);
    processingMs = saturatingAdd(processingMs, processingTimeMs(entry));
  }
  // The clamp applies once, to the difference of the sums.
  int64_t savedMs() const { return savedTimeMs(chars, recordingMs, processingMs); }
};

// A turn whose recognition failed (or was refused for the session) has recording time and no text: counted, it
// would make every figure read as if the user spoke slower and saved less. So has one the quit ended before any
// word came, its processing time cut by the quit rather than taken by the service.
bool countsInUsage(const TavikHistoryEntry& entry) {
  if (entry.status == kEndedByQuitStatus) return !text::isBlank(entry.finalText);
  return !isUnrecognisedStatus(entry.status);
}

}  // namespace

int64_t typingTimeMs(int64_t chars) {
  if (chars < 1) return 0;
  return roundedRatio(static_cast<double>(chars) / static_cast<double>(kAssumedTypingCharsPerMinute) *
                      60000.0);
}

int64_t processingTimeMs(const TavikHistoryEntry& entry) {
  const int64_t processing = saturatingSubtract(entry.totalMs, entry.recordingMs);
  return processing < 0 ? 0 : processing;
}

std::vector<TavikDailyUsage> dailyUsage(const std::vector<TavikHistoryEntry>& entries, int64_t nowMs,
                                        const std::optional<std::string>& timeZoneID) {
  std::vector<TavikDailyUsage> days;
  auto calendar = makeCalendar(timeZoneID);
  if (!calendar) return days;
  int64_t today = startOfDayMs(*calendar, nowMs);
  std::vector<CalendarDate> dates;
  for (int offset = kTrendDays - 1; offset >= 0; --offset) {
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(static_cast<UDate>(today), status);
    calendar->add(UCAL_DATE, -offset, status);
    UDate day = calendar->getTime(status);
    int64_t dayMs = U_SUCCESS(status) ? static_cast<int64_t>(day) : today;
    dates.push_back(calendarDate(*calendar, dayMs));
    days.push_back(TavikDailyUsage{dates.back().label()});
  }
  for (const TavikHistoryEntry& entry : entries) {
    if (!countsInUsage(entry)) continue;
    const CalendarDate date = calendarDate(*calendar, entry.createdAtMs);
    for (size_t i = 0; i < days.size(); ++i) {
      if (dates[i] != date) continue;
      TavikDailyUsage& day = days[i];
      day.turnCount += 1;
      day.chars = saturatingAdd(day.chars, entry.finalChars);
      day.recordingMs = saturatingAdd(day.recordingMs, entry.recordingMs);
      day.savedMs = saturatingAdd(day.savedMs,
                                  savedTimeMs(entry.finalChars, entry.recordingMs, processingTimeMs(entry)));
      break;
    }
  }
  return days;
}

std::vector<TavikDailyUsage> dailyUsage(const std::vector<TavikHistoryEntry>& entries) {
  return dailyUsage(entries, platform::Clock::nowMs(), std::nullopt);
}

TavikDashboardStats computeDashboardStats(const std::vector<TavikHistoryEntry>& history,
                                          int64_t feedbackCount, int64_t dictionaryCount, int64_t nowMs,
                                          const std::optional<std::string>& timeZoneID) {
  TavikDashboardStats stats;
  Sums total;
  Sums today;
  auto calendar = makeCalendar(timeZoneID);
  int64_t startOfToday = calendar ? startOfDayMs(*calendar, nowMs) : nowMs;
  int64_t counted = 0;
  for (const TavikHistoryEntry& entry : history) {
    if (!countsInUsage(entry)) continue;
    ++counted;
    total.add(entry);
    if (entry.createdAtMs >= startOfToday) today.add(entry);
  }
  stats.turnCount = counted;
  stats.totalRecordingMs = total.recordingMs;
  stats.totalChars = total.chars;
  stats.estimatedSavedMs = total.savedMs();
  if (total.chars > 0 && total.recordingMs > 0) {
    stats.speakingCharsPerMinute =
        roundedRatio(static_cast<double>(total.chars) * 60000.0 / static_cast<double>(total.recordingMs));
  }
  stats.todayRecordingMs = today.recordingMs;
  stats.todayChars = today.chars;
  stats.todaySavedMs = today.savedMs();
  stats.dictionaryCount = dictionaryCount;
  stats.feedbackCount = feedbackCount;
  stats.dailyUsage = dailyUsage(history, nowMs, timeZoneID);
  return stats;
}

TavikDashboardStats TavikDataStore::dashboardStats() {
  TAVIK_ASSERT_ON_QUEUE(queue_);
  auto history = readHistoryLines(profileFileURL(kHistoryFileName), kStatisticsLinesConsidered);
  auto feedback = readFeedbackLines(profileFileURL(kFeedbackFileName), kStatisticsLinesConsidered);
  const size_t terms =
      cachedDictionaryAt(profileFileURL(kDictionaryFileName), DictionaryAsk::reader)->terms.size();
  return computeDashboardStats(history, static_cast<int64_t>(feedback.size()), static_cast<int64_t>(terms),
                               platform::Clock::nowMs());
}

}  // namespace tavik
