#include "core/display_formats.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>

namespace tavik {
namespace {

std::string formatted(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

std::string formatDurationMs(int64_t ms) {
  if (ms <= 999) return std::to_string(ms) + "ms";
  const double seconds = static_cast<double>(ms) / 1000.0;
  if (seconds < 60) return formatted("%.1fs", seconds);
  return formatted("%.1fmin", seconds / 60.0);
}

std::string formatHistoryTimestamp(int64_t ms, const std::optional<std::string>& timeZoneID) {
  // One formatter per thread (building one costs far more than formatting an 80-row list), given the time
  // zone on every call.
  thread_local std::unique_ptr<icu::SimpleDateFormat> formatter;
  if (!formatter) {
    UErrorCode status = U_ZERO_ERROR;
    formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8("M月d日 HH:mm"),
                                                        icu::Locale("zh_CN"), status);
    if (U_FAILURE(status)) {
      formatter.reset();
      return "-";
    }
  }
  formatter->adoptTimeZone(timeZoneID
                               ? icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*timeZoneID))
                               : icu::TimeZone::createDefault());
  icu::UnicodeString text;
  formatter->format(static_cast<UDate>(ms), text);
  std::string result;
  text.toUTF8String(result);
  return result;
}

}  // namespace tavik
