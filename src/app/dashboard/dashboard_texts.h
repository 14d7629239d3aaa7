// The dashboard's view-free vocabulary: its five sections, the chart's duration text, the figures of the
// overview cards, the account provider label, the e-mail form's checks, and the texts of the dictionary
// section. The duration and time formatters it shares with the history views are core/display_formats.h.
//
// Pure functions (the timestamp reads the user's time zone through ICU); any thread. Nothing fails: a check
// that refuses its input answers the status text to show instead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/display_formats.h"  // formatDurationMs, formatHistoryTimestamp
#include "core/usage_statistics.h"

namespace tavik {

// The dashboard's five sections, in sidebar order. The raw value is the section's title and the identifier of
// its sidebar button.
class TavikDashboardSection {
 public:
  enum Value : uint8_t { overview, history, dictionary, settings, account };

  constexpr TavikDashboardSection(Value value) : value_(value) {}  // NOLINT: a section is its case
  constexpr operator Value() const { return value_; }              // NOLINT: switch and compare on the case

  static const std::array<TavikDashboardSection, 5>& allCases();
  // Exactly "数据", "历史", "词典", "设置", "账号"; none for any other text (the empty text included).
  static std::optional<TavikDashboardSection> fromRawValue(std::string_view raw);
  std::string_view rawValue() const;
  // The symbol name of the section's sidebar icon ("chart.bar.xaxis", ...).
  std::string_view symbolName() const;

 private:
  Value value_;
};

// The chart tooltip's durations: whole seconds + "s" below a minute (0s for negative values), else "%.1fmin".
std::string formatChartDurationMs(int64_t ms);

// The overview's four cards: values and captions in card order.
struct OverviewCardTexts {
  std::array<std::string, 4> values;
  std::array<std::string, 4> captions;
};
// What the cards show before the first render and while nobody is signed in.
const OverviewCardTexts& overviewPlaceholderTexts();
OverviewCardTexts overviewCardTexts(const TavikDashboardStats& stats);

// "Google" for google, "邮箱" for email (any letter case), "未知" for an empty provider, else as stored.
std::string accountProviderLabel(std::string_view provider);

// What a press of the e-mail form's action button sends, after the checks passed.
struct EmailAuthSubmission {
  std::string path;                 // "/api/auth/email/login" or "/api/auth/email/register"
  std::string status;               // "正在登录..." or "正在注册..."
  std::string email;                // trimmed
  std::string password;             // as typed
  std::optional<std::string> code;  // sign-up only, trimmed
};
// `mode` is the pressed button's identifier ("signup" signs up; anything else, or none, signs in). Either the
// refusal to show in the status line or the request to make.
std::variant<std::string, EmailAuthSubmission> emailAuthSubmission(const std::optional<std::string>& mode,
                                                                   std::string_view emailField,
                                                                   std::string_view passwordField,
                                                                   std::string_view codeField);

// Dictionary section: a term counts as added by hand when its source, lower-cased, contains "manual".
bool isManualDictionarySource(std::string_view source);
// The popover's reason: "暂无原因记录。" when absent or empty; model wording replaced by "Tavik 分析".
std::string dictionaryReasonText(const std::optional<std::string>& reason);
// The count line of the status label.
std::string dictionaryCountStatus(size_t termCount);
// Whether a render may write the count line over the status label's current text (empty, or a sign-in
// prompt); a message of the last add attempt stays.
bool dictionaryStatusAcceptsCount(std::string_view currentStatus);

}  // namespace tavik
