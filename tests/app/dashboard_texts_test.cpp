// The dashboard's view-free rules: sections, formatters, overview texts, the e-mail form's checks, the
// dictionary texts, the window geometry and the trend chart's hover geometry.
#include "app/dashboard/dashboard_texts.h"

#include <gtest/gtest.h>

#include "app/dashboard/dashboard_window_geometry.h"
#include "app/dashboard/trend_chart_geometry.h"
#include "base/text.h"

namespace tavik {
namespace {

TEST(DashboardSectionTest, RawValuesInSidebarOrder) {
  std::vector<std::string> raw;
  for (auto section : TavikDashboardSection::allCases()) raw.emplace_back(section.rawValue());
  EXPECT_EQ(raw, (std::vector<std::string>{"数据", "历史", "词典", "设置", "账号"}));
  EXPECT_EQ(TavikDashboardSection::fromRawValue("词典"), TavikDashboardSection::dictionary);
  for (const char* other : {"", "数据 ", "overview", "Settings"}) {
    EXPECT_FALSE(TavikDashboardSection::fromRawValue(other)) << other;
  }
}

TEST(DashboardFormatTest, Durations) {
  const std::vector<std::pair<int64_t, std::string>> durations = {
      {0, "0ms"},         {999, "999ms"},     {1000, "1.0s"}, {59'999, "60.0s"},
      {60'000, "1.0min"}, {90'500, "1.5min"}, {-5, "-5ms"}};
  for (const auto& [ms, text] : durations) EXPECT_EQ(formatDurationMs(ms), text) << ms;
  const std::vector<std::pair<int64_t, std::string>> chart = {
      {999, "0s"}, {59'999, "59s"}, {60'000, "1.0min"}, {-20, "0s"}, {150'000, "2.5min"}};
  for (const auto& [ms, text] : chart) EXPECT_EQ(formatChartDurationMs(ms), text) << ms;
}

TEST(DashboardFormatTest, HistoryTimestampInTheGivenZone) {
  // 2026-03-05 06:07 UTC is 14:07 in Shanghai.
  EXPECT_EQ(formatHistoryTimestamp(1772690820000, "Asia/Shanghai"), "3月5日 14:07");
  EXPECT_EQ(formatHistoryTimestamp(1772690820000, "UTC"), "3月5日 06:07");
}

TEST(DashboardOverviewTest, CardTexts) {
  TavikDashboardStats stats;
  EXPECT_EQ(overviewCardTexts(stats).values, (std::array<std::string, 4>{"0ms", "0", "0ms", "0"}));
  EXPECT_EQ(overviewCardTexts(stats).captions[0], "历史录音总时长");
  stats.totalRecordingMs = 125'000;
  stats.totalChars = 1234567;
  stats.estimatedSavedMs = 4'000;
  stats.dictionaryCount = 12;
  stats.speakingCharsPerMinute = 180;
  const OverviewCardTexts texts = overviewCardTexts(stats);
  EXPECT_EQ(texts.values, (std::array<std::string, 4>{"2.1min", "1234567", "4.0s", "12"}));
  EXPECT_EQ(texts.captions, (std::array<std::string, 4>{"历史录音总时长 · 180 字/分", "历史生成文字",
                                                        "按 50 字/分手打，扣除录音和处理", "专名与高频词"}));
}

TEST(DashboardAccountTest, ProviderLabels) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"google", "Google"}, {"GooGle", "Google"}, {"EMAIL", "邮箱"}, {"", "未知"}, {"apple", "apple"}};
  for (const auto& [provider, label] : cases) EXPECT_EQ(accountProviderLabel(provider), label) << provider;
}

TEST(DashboardAccountTest, EmailFormChecks) {
  const std::string weak = "请填写有效邮箱和至少 8 位密码。";
  const std::string badCode = "注册需要先发送并填写 6 位邮箱验证码。";
  struct Case {
    std::optional<std::string> mode;
    std::string email, password, code;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {std::nullopt, "  a@b.c  ", "password", "", ""},
      {"signin", "@", "        ", "nonsense", ""},  // a lone "@" and eight blanks pass; the code is not read
      {"signin", "ab.c", "password", "", weak},
      {"signup", "a@b.c", "seven77", "12345", weak},    // the password is checked first
      {"signin", "a@b.c", "密码密码密码密", "", weak},  // characters, not bytes
      {"signup", "a@b.c", "password", " 123456 ", ""},
      {"signup", "a@b.c", "password", "12345", badCode},
      {"signup", "a@b.c", "password", "1234567", badCode},
      {"signup", "a@b.c", "password", "12345a", badCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email + "|" + c.password + "|" + c.code);
    auto result = emailAuthSubmission(c.mode, c.email, c.password, c.code);
    if (!c.refusal.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result));
      EXPECT_EQ(std::get<std::string>(result), c.refusal);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<EmailAuthSubmission>(result));
    const auto& submission = std::get<EmailAuthSubmission>(result);
    EXPECT_EQ(submission.email, tavik::text::trim(c.email));
    EXPECT_EQ(submission.password, c.password);
    const bool signUp = c.mode == "signup";
    EXPECT_EQ(submission.path, signUp ? "/api/auth/email/register" : "/api/auth/email/login");
    EXPECT_EQ(submission.status, signUp ? "正在注册..." : "正在登录...");
    EXPECT_EQ(submission.code, signUp ? std::optional<std::string>("123456") : std::nullopt);
  }
}

TEST(DashboardDictionaryTest, KindReasonAndStatus) {
  for (const char* manual : {"manual", "MANUAL", "user-Manual-entry"})
    EXPECT_TRUE(isManualDictionarySource(manual));
  for (const char* learned : {"llm-edit-confirmed", "", "manuel"})
    EXPECT_FALSE(isManualDictionarySource(learned));
  EXPECT_EQ(dictionaryReasonText(std::nullopt), "暂无原因记录。");
  EXPECT_EQ(dictionaryReasonText(""), "暂无原因记录。");
  EXPECT_EQ(dictionaryReasonText("大模型诊断：大模型分析认为是专名"), "Tavik 分析：Tavik 分析认为是专名");
  EXPECT_EQ(dictionaryCountStatus(3), "已加载 3 个词，最新加入的词会排在最前面。");
  EXPECT_TRUE(dictionaryStatusAcceptsCount("  "));
  EXPECT_TRUE(dictionaryStatusAcceptsCount("请先登录。登录后才能维护你的个人词典。"));
  EXPECT_FALSE(dictionaryStatusAcceptsCount("已加入：Tavik。后续会更贴近你的说法。"));
}

TEST(DashboardWindowGeometryTest, OpensAtItsShareOfTheScreen) {
  const platform::Rect small = dashboardWindowContentRect(platform::Rect{0, 0, 1024, 743});
  EXPECT_DOUBLE_EQ(small.width, 944);
  const platform::Rect large = dashboardWindowContentRect(platform::Rect{0, 25, 1920, 1055});
  EXPECT_NEAR(large.width, 1382.4, 1e-9);
  EXPECT_NEAR(large.height, 780.7, 1e-9);
  EXPECT_EQ(dashboardWindowContentRect(std::nullopt), (platform::Rect{50, 70, 1180, 700}));
}

TEST(TrendChartGeometryTest, BarsScaleToTheBusiestDay) {
  std::vector<TavikDailyUsage> days(7);
  const platform::Rect bounds{0, 0, 740, 200};
  TrendChartLayout layout = trendChartLayout(bounds, days);
  ASSERT_TRUE(layout.drawable);
  EXPECT_DOUBLE_EQ(layout.slot, 100);
  EXPECT_DOUBLE_EQ(layout.barWidth, 28);
  for (size_t i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(trendChartBarRect(layout, i, 0).height, 3);
  days[2].turnCount = 1;
  layout = trendChartLayout(bounds, days);
  EXPECT_DOUBLE_EQ(trendChartBarRect(layout, 2, 1).height, layout.usableHeight)
      << "one turn fills the height";
  days[3].turnCount = 4;
  layout = trendChartLayout(bounds, days);
  EXPECT_DOUBLE_EQ(trendChartBarRect(layout, 3, 4).height, layout.usableHeight);
  EXPECT_DOUBLE_EQ(trendChartBarRect(layout, 2, 1).height, layout.usableHeight / 4);
  EXPECT_FALSE(trendChartLayout({0, 0, 80, 300}, days).drawable);
  EXPECT_FALSE(trendChartLayout({0, 0, 300, 80}, days).drawable);
}

TEST(TrendChartGeometryTest, HoverSelectsTheDayUnderThePointerInsideThePlot) {
  const platform::Rect bounds{0, 0, 740, 200};  // plot x 20...720, y 20...180, 100 pt a day
  const std::vector<std::pair<platform::Point, std::optional<size_t>>> cases = {
      {{20, 100}, 0},  {{119.9, 100}, 0},         {{120, 100}, 1},           {{720, 180}, std::nullopt},
      {{719, 180}, 6}, {{10, 100}, std::nullopt}, {{100, 19}, std::nullopt}, {{100, 181}, std::nullopt},
  };
  for (const auto& [point, index] : cases) {
    EXPECT_EQ(trendChartHoverIndex(bounds, 7, point), index) << point.x << "," << point.y;
  }
  EXPECT_FALSE(trendChartHoverIndex(bounds, 0, {100, 100}));
  EXPECT_FALSE(trendChartHoverIndex({0, 0, 80, 300}, 7, {40, 100}));
}

TEST(TrendChartGeometryTest, TooltipStaysInsideTheView) {
  const platform::Rect bounds{0, 0, 740, 230};
  EXPECT_EQ(trendChartTooltipOrigin(bounds, {100, 200}), (platform::Point{114, 62}));
  // Near the right edge: left of the pointer; near the top: below it.
  EXPECT_EQ(trendChartTooltipOrigin(bounds, {700, 200}), (platform::Point{502, 62}));
  EXPECT_EQ(trendChartTooltipOrigin(bounds, {100, 40}), (platform::Point{114, 54}));
  for (double x = 0; x <= 740; x += 37) {
    for (double y = 0; y <= 230; y += 23) {
      const platform::Point origin = trendChartTooltipOrigin(bounds, {x, y});
      EXPECT_GE(origin.x, 8);
      EXPECT_GE(origin.y, 8);
      EXPECT_LE(origin.x + kTrendTooltipWidth, 740 - 8);
      EXPECT_LE(origin.y + kTrendTooltipHeight, 230 - 8);
    }
  }
}

}  // namespace
}  // namespace tavik
