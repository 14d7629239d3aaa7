#include "app/dashboard/dashboard_settings.h"

#include <array>

#include "core/diagnostics.h"
#include "platform/defaults.h"

namespace tavik {
namespace {

struct RowFacts {
  const char* title;
  const char* description;
};
// In the case order of TavikShortcutAction.
constexpr std::array<RowFacts, 6> kRowFacts = {{
    {"语音", "开始 / 结束普通语音输入"},
    {"翻译", "直接进入翻译模式"},
    {"加密", "直接进入加密表达"},
    {"改写", "对已有文字或选区下指令"},
    {"语气", "打开本次语气选择"},
    {"问答", "快速问大模型"},
}};

}  // namespace

std::string_view shortcutActionTitle(TavikShortcutAction action) {
  return kRowFacts[static_cast<size_t>(action)].title;
}

std::string_view shortcutActionDescription(TavikShortcutAction action) {
  return kRowFacts[static_cast<size_t>(action)].description;
}

std::string_view asrPipelineTitle(TavikASRPipelineMode mode) {
  return mode == TavikASRPipelineMode::streamingRelay ? "流式实时识别" : "分段非流式识别";
}

std::string_view asrPipelineDescription(TavikASRPipelineMode mode) {
  return mode == TavikASRPipelineMode::streamingRelay
             ? "当前线上实时 ASR 管道。"
             : "每 3 秒切段，带 0.6 秒重叠，用豆包录音文件识别 2.0 逐段识别。";
}

std::string_view llmCleanupModelDescription(TavikLLMCleanupModel model) {
  return model == TavikLLMCleanupModel::deepseekV4Flash
             ? "默认整理模型，走 DeepSeek flash 路由。"
             : "实验整理模型，走 Google Vertex Gemini Flash-Lite 路由。";
}

std::optional<std::string> DashboardSettings::chooseTranslationTarget(int index) {
  const auto& targets = TavikTranslationTargetStore::Target::allCases();
  if (index < 0 || index >= static_cast<int>(targets.size())) return std::nullopt;
  const auto target = targets[static_cast<size_t>(index)];
  platform::UserDefaults::standard().setString(TavikTranslationTargetStore::kDefaultsKey, target.rawValue());
  return "翻译目标已设置为 " + target.displayName() + "。";
}

std::string DashboardSettings::chooseASRPipeline(int index) {
  const TavikASRPipelineMode mode =
      index < 1 ? TavikASRPipelineMode::streamingRelay : TavikASRPipelineMode::chunkedNonstream;
  const bool primary = isPrimaryAccount();
  if (primary)
    platform::UserDefaults::standard().setString(kASRPipelineModeDefaultsKey, std::string(mode.rawValue()));
  recordDiagnosticEvent(
      "asr_pipeline_setting_changed", DiagnosticLevel::info, std::nullopt,
      {{"pipeline", AnyValue(std::string(mode.rawValue()))}, {"primaryAccount", AnyValue(primary)}});
  // Only the primary account's choice is stored: any other account is told that nothing changed rather
  // than shown a switch that did not happen.
  if (!primary)
    return "识别管道仅主账号可以切换，当前账号仍使用" +
           std::string(asrPipelineTitle(TavikASRPipelineMode::streamingRelay)) + "。";
  return "ASR 管道已切换为 " + std::string(asrPipelineTitle(mode)) + "，下次录音生效。";
}

std::string DashboardSettings::chooseLLMCleanupModel(int index) {
  const TavikLLMCleanupModel model =
      index < 1 ? TavikLLMCleanupModel::deepseekV4Flash : TavikLLMCleanupModel::gemini25FlashLite;
  const bool primary = isPrimaryAccount();
  if (primary)
    platform::UserDefaults::standard().setString(TavikLLMCleanupModel::kDefaultsKey, model.rawValue());
  recordDiagnosticEvent("llm_cleanup_model_setting_changed", DiagnosticLevel::info, std::nullopt,
                        {{"model", AnyValue(model.rawValue())}, {"primaryAccount", AnyValue(primary)}});
  if (!primary) {
    return "大模型整理仅主账号可以切换，当前账号仍使用 " +
           TavikLLMCleanupModel(TavikLLMCleanupModel::deepseekV4Flash).label() + "。";
  }
  return "大模型整理已切换为 " + model.label() + "，下次录音生效。";
}

std::string DashboardSettings::setDoubaoNonstreamFinal(bool enabled) {
  platform::UserDefaults::standard().setBool(kDoubaoNonstreamFinalDefaultsKey, enabled);
  recordDiagnosticEvent(
      "asr_experiment_setting_changed", DiagnosticLevel::info, std::nullopt,
      {{"doubaoNonstreamFinalEnabled", AnyValue(enabled)}, {"primaryAccount", AnyValue(isPrimaryAccount())}});
  return enabled ? "豆包二遍识别实验已开启；下次录音生效。" : "豆包二遍识别实验已关闭；下次录音生效。";
}

bool DashboardSettings::doubaoNonstreamFinalEnabled() {
  return platform::UserDefaults::standard().boolean(kDoubaoNonstreamFinalDefaultsKey).value_or(true);
}

}  // namespace tavik
