#include "core/usage_statistics.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavik {
namespace {

// 2026-03-10 12:00:00 UTC; midnight of that day is 2026-03-10 00:00:00.
constexpr int64_t kNow = 1773144000000;
constexpr int64_t kMidnight = 1773100800000;
constexpr int64_t kDay = 86400000;

TavikHistoryEntry turn(int64_t createdAtMs, int64_t chars, int64_t recordingMs, int64_t totalMs) {
  TavikHistoryEntry entry;
  entry.createdAtMs = createdAtMs;
  entry.finalChars = chars;
  entry.recordingMs = recordingMs;
  entry.totalMs = totalMs;
  return entry;
}

TavikDashboardStats stats(const std::vector<TavikHistoryEntry>& history) {
  return computeDashboardStats(history, 0, 0, kNow, "UTC");
}

TEST(UsageStatisticsTest, AnEmptyProfileHasSevenZeroDays) {
  auto empty = stats({});
  EXPECT_EQ(empty.turnCount, 0);
  EXPECT_EQ(empty.estimatedSavedMs, 0);
  EXPECT_EQ(empty.speakingCharsPerMinute, 0);
  std::vector<std::string> labels;
  for (const auto& day : empty.dailyUsage) {
    labels.push_back(day.label);
    EXPECT_EQ(day, (TavikDailyUsage{day.label}));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"3/4", "3/5", "3/6", "3/7", "3/8", "3/9", "3/10"}));
}

TEST(UsageStatisticsTest, OneTurnToday) {
  auto one = stats({turn(kNow - 1000, 100, 5000, 7000)});
  EXPECT_EQ(one.todaySavedMs, 113000);
  EXPECT_EQ(one.estimatedSavedMs, 113000);
  EXPECT_EQ(one.speakingCharsPerMinute, 1200);
  EXPECT_EQ(one.todayChars, 100);
  EXPECT_EQ(one.todayRecordingMs, 5000);
  EXPECT_EQ(one.dailyUsage.back(), (TavikDailyUsage{"3/10", 1, 100, 5000, 113000}));
}

// Every figure is as if `left` were not in history.
void expectCountsInNoFigure(const TavikHistoryEntry& left) {
  auto withIt = stats({turn(kNow - 1000, 100, 5000, 7000), left});
  auto without = stats({turn(kNow - 1000, 100, 5000, 7000)});
  EXPECT_EQ(withIt.turnCount, 1);
  EXPECT_EQ(withIt.speakingCharsPerMinute, without.speakingCharsPerMinute);
  EXPECT_EQ(withIt.totalRecordingMs, without.totalRecordingMs);
  EXPECT_EQ(withIt.todayRecordingMs, without.todayRecordingMs);
  EXPECT_EQ(withIt.estimatedSavedMs, without.estimatedSavedMs);
  EXPECT_EQ(withIt.dailyUsage.back(), without.dailyUsage.back());
}

TEST(UsageStatisticsTest, AFailedRecognitionCountsInNoFigure) {
  TavikHistoryEntry failed = turn(kNow - 500, 0, 8000, 9000);
  failed.status = kRecognitionFailedStatus;
  expectCountsInNoFigure(failed);
}

// A turn the quit ended before any word came (a late chunk, a Quick Ask with no answer yet) has a recording
// and a processing time the quit cut, and no text: it counts in no figure. One with words counts as they came.
TEST(UsageStatisticsTest, ATurnTheQuitEndedWithoutWordsCountsInNoFigure) {
  TavikHistoryEntry ended = turn(kNow - 500, 0, 8000, 12000);
  ended.status = kEndedByQuitStatus;
  expectCountsInNoFigure(ended);

  ended.finalText = "退出前说的话";
  ended.finalChars = 6;
  EXPECT_EQ(stats({turn(kNow - 1000, 100, 5000, 7000), ended}).turnCount, 2);
}

TEST(UsageStatisticsTest, SavedTimeClampsPerEntryForDaysAndOnceForTotals) {
  EXPECT_EQ(stats({turn(kNow, 10, 20000, 20000)}).estimatedSavedMs, 0);
  // 20 characters save 24000 − 14000 = 10000 ms; 5 characters lose 6000 − 10000 = −4000 ms.
  auto mixed = stats({turn(kNow, 20, 14000, 14000), turn(kNow, 5, 10000, 10000)});
  EXPECT_EQ(mixed.dailyUsage.back().savedMs, 10000);
  EXPECT_EQ(mixed.estimatedSavedMs, 6000);
  EXPECT_EQ(mixed.todaySavedMs, 6000);
  // A total shorter than the recording adds no processing time.
  EXPECT_EQ(stats({turn(kNow, 100, 5000, 1000)}).estimatedSavedMs, 115000);
}

TEST(UsageStatisticsTest, ExtremeStoredValuesSaturateInsteadOfOverflowing) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Characters past the 64-bit range: the sums stay at the top, never wrap to a negative count.
  auto many = stats({turn(kNow, kMax, 1000, 1000), turn(kNow, 3, 1000, 1000)});
  EXPECT_EQ(many.totalChars, kMax);
  EXPECT_EQ(many.todayChars, kMax);
  EXPECT_EQ(many.dailyUsage.back().chars, kMax);
  EXPECT_EQ(many.estimatedSavedMs, kMax - 2000);
  EXPECT_EQ(many.dailyUsage.back().savedMs, kMax);
  EXPECT_EQ(many.speakingCharsPerMinute, kMax);

  // A total far beyond a negative recording: the processing time saturates, the saved time clamps at 0.
  auto slow = stats({turn(kNow, 10, -5, kMax), turn(kNow, 10, kMin, 0)});
  EXPECT_EQ(slow.totalRecordingMs, kMin);
  EXPECT_EQ(slow.estimatedSavedMs, 0);
  EXPECT_EQ(slow.dailyUsage.back().recordingMs, kMin);
  EXPECT_EQ(slow.dailyUsage.back().savedMs, 0);
  EXPECT_EQ(processingTimeMs(turn(kNow, 0, -5, kMax)), kMax);
  EXPECT_EQ(processingTimeMs(turn(kNow, 0, kMax, kMin)), 0);
}

TEST(UsageStatisticsTest, TodayStartsAtMidnight) {
  auto edge =
      stats({turn(kMidnight, 1, 0, 0), turn(kMidnight - 1, 2, 0, 0), turn(kMidnight - 7 * kDay, 4, 0, 0)});
  EXPECT_EQ(edge.todayChars, 1);
  EXPECT_EQ(edge.totalChars, 7);
  EXPECT_EQ(edge.dailyUsage[5].chars, 2);
  int64_t inTrend = 0;
  for (const auto& day : edge.dailyUsage) inTrend += day.chars;
  EXPECT_EQ(inTrend, 3);  // a week ago lies outside the seven days
}

TEST(UsageStatisticsTest, TheTrendMatchesWholeDatesNotLabels) {
  // 2025-03-10 and 2025-03-04: the same "3/10" and "3/4" as days of this week, a year earlier.
  constexpr int64_t kYearEarlier = 365 * kDay;
  auto trend = stats({turn(kNow - kYearEarlier, 5, 0, 0), turn(kNow - 6 * kDay - kYearEarlier, 7, 0, 0),
                      turn(kNow, 1, 0, 0)});
  EXPECT_EQ(trend.dailyUsage.back(), (TavikDailyUsage{"3/10", 1, 1, 0, 1200}));
  EXPECT_EQ(trend.dailyUsage.front(), (TavikDailyUsage{"3/4"}));
  EXPECT_EQ(trend.totalChars, 13) << "the totals still count every turn";
}

TEST(UsageStatisticsTest, TheTrendFollowsTheTimeZone) {
  // 23:30 UTC on 3/9 is already 3/10 in Shanghai.
  auto shanghai = computeDashboardStats({turn(kMidnight - 1800000, 3, 0, 0)}, 0, 0, kNow, "Asia/Shanghai");
  EXPECT_EQ(shanghai.dailyUsage.back().label, "3/10");
  EXPECT_EQ(shanghai.dailyUsage.back().chars, 3);
  EXPECT_EQ(shanghai.todayChars, 3);
}

TEST(UsageStatisticsTest, TypingTime) {
  EXPECT_EQ(typingTimeMs(0), 0);
  EXPECT_EQ(typingTimeMs(-3), 0);
  EXPECT_EQ(typingTimeMs(1), 1200);
  EXPECT_EQ(typingTimeMs(7), 8400);
}

}  // namespace
}  // namespace tavik
