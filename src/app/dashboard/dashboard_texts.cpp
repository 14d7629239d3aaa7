#include "app/dashboard/dashboard_texts.h"

#include <cstdio>

#include "base/text.h"
#include "cloud/cloud_client.h"

namespace tavik {
namespace {

struct SectionFacts {
  const char* rawValue;
  const char* symbolName;
};
constexpr std::array<SectionFacts, 5> kSectionFacts = {{
    {"数据", "chart.bar.xaxis"},
    {"历史", "clock.arrow.circlepath"},
    {"词典", "book.closed"},
    {"设置", "gearshape"},
    {"账号", "person.crop.circle"},
}};

std::string formatted(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

const std::array<TavikDashboardSection, 5>& TavikDashboardSection::allCases() {
  static const std::array<TavikDashboardSection, 5> cases = {overview, history, dictionary, settings,
                                                             account};
  return cases;
}

std::optional<TavikDashboardSection> TavikDashboardSection::fromRawValue(std::string_view raw) {
  for (TavikDashboardSection section : allCases()) {
    if (section.rawValue() == raw) return section;
  }
  return std::nullopt;
}

std::string_view TavikDashboardSection::rawValue() const {
  return kSectionFacts[value_].rawValue;
}

std::string_view TavikDashboardSection::symbolName() const {
  return kSectionFacts[value_].symbolName;
}

std::string formatChartDurationMs(int64_t ms) {
  if (ms < 60'000) return std::to_string(ms < 0 ? 0 : ms / 1000) + "s";
  return formatted("%.1fmin", static_cast<double>(ms) / 60'000.0);
}

const OverviewCardTexts& overviewPlaceholderTexts() {
  static const OverviewCardTexts texts{{"0s", "0", "0s", "0"},
                                       {"历史录音总时长", "历史生成文字", "相对手动打字", "专名与高频词"}};
  return texts;
}

OverviewCardTexts overviewCardTexts(const TavikDashboardStats& stats) {
  OverviewCardTexts texts;
  texts.values = {formatDurationMs(stats.totalRecordingMs), std::to_string(stats.totalChars),
                  formatDurationMs(stats.estimatedSavedMs), std::to_string(stats.dictionaryCount)};
  std::string speaking = "历史录音总时长";
  if (stats.speakingCharsPerMinute >= 1) {
    speaking += " · " + std::to_string(stats.speakingCharsPerMinute) + " 字/分";
  }
  texts.captions = {speaking, "历史生成文字", "按 50 字/分手打，扣除录音和处理", "专名与高频词"};
  return texts;
}

std::string accountProviderLabel(std::string_view provider) {
  const std::string lowered = text::lowercase(provider);
  if (lowered == "google") return "Google";
  if (lowered == "email") return "邮箱";
  if (provider.empty()) return "未知";
  return std::string(provider);
}

std::variant<std::string, EmailAuthSubmission> emailAuthSubmission(const std::optional<std::string>& mode,
                                                                   std::string_view emailField,
                                                                   std::string_view passwordField,
                                                                   std::string_view codeField) {
  const bool signUp = mode.value_or("signin") == "signup";
  EmailAuthSubmission submission;
  submission.email = text::trim(emailField);
  submission.password = std::string(passwordField);
  // Characters, as the user counts them: eight blanks pass, seven letters do not.
  if (submission.email.find('@') == std::string::npos || text::graphemeCount(submission.password) < 8) {
    return std::string("请填写有效邮箱和至少 8 位密码。");
  }
  const std::string code = text::trim(codeField);
  if (signUp && !text::regexFullMatch(code, "\\d{6}")) {
    return std::string("注册需要先发送并填写 6 位邮箱验证码。");
  }
  if (signUp) {
    submission.path = cloud_path::emailRegister;
    submission.status = "正在注册...";
    submission.code = code;
  } else {
    submission.path = cloud_path::emailLogin;
    submission.status = "正在登录...";
  }
  return submission;
}

bool isManualDictionarySource(std::string_view source) {
  return text::lowercase(source).find("manual") != std::string::npos;
}

std::string dictionaryReasonText(const std::optional<std::string>& reason) {
  if (!reason || reason->empty()) return "暂无原因记录。";
  return text::replaceAll(text::replaceAll(*reason, "大模型诊断", "Tavik 分析"), "大模型分析", "Tavik 分析");
}

std::string dictionaryCountStatus(size_t termCount) {
  if (termCount == 0) return "已登录。添加常用产品名、项目名和人名后，Tavik 会更贴近你的说法。";
  return "已加载 " + std::to_string(termCount) + " 个词，最新加入的词会排在最前面。";
}

bool dictionaryStatusAcceptsCount(std::string_view currentStatus) {
  const std::string trimmed = text::trim(currentStatus);
  return trimmed.empty() || text::startsWith(trimmed, "请先登录");
}

}  // namespace tavik
