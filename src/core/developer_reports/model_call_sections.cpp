#include "core/developer_reports/model_call_sections.h"

#include <array>

#include "base/text.h"
#include "core/developer_diagnostics_store.h"
#include "core/developer_reports/developer_values.h"

namespace tavik {
namespace {

// The first of the config's and the trace's "thinking" that is present, not null and not a blank text.
std::string thinkingText(const ModelCallInputs& in, const std::string& providerText) {
  const AnyValue* thinking = nullptr;
  for (const AnyValue* candidate : {valueAt(in.modelConfig, "thinking"), valueAt(in.trace, "thinking")}) {
    if (candidate == nullptr || candidate->isNull()) continue;
    if (candidate->textValue() != nullptr && text::trim(*candidate->textValue()).empty()) continue;
    thinking = candidate;
    break;
  }
  if (thinking == nullptr || isBlankDiagnosticValue(*thinking)) return {};
  const std::string type = valueText(diagnosticDictionary(thinking), "type");
  if (type == "disabled") return "disabled（本次请求显式关闭 thinking）";
  if (type == "default") {
    return providerText == "deepseek" ? "default（本次请求未发送 thinking 参数，使用 DeepSeek 默认行为）"
                                      : "default";
  }
  if (type == "not_sent") return "not_sent（本次请求未发送 thinking 参数）";
  return developerValueText(*thinking);
}

void appendSection4(const ModelCallInputs& in, std::vector<std::string>& lines) {
  const AnyValue::Map& values = in.values;
  const AnyValue::Map& trace = in.trace;
  const AnyValue::Map& config = in.modelConfig;
  lines.emplace_back();
  lines.emplace_back("【4. 大模型处理耗时】");
  lines.push_back(in.llmStageDurationText.empty() ? std::string("-") : in.llmStageDurationText);
  for (const char* key : {"llmCloudServerTotalMs", "llmCloudServerPrepMs", "llmCloudUpstreamWaitMs",
                          "llmCloudUpstreamReadMs"}) {
    if (std::string text = valueText(values, key); !text.empty())
      lines.push_back(std::string(key) + "：" + text + "ms");
  }
  const std::string postprocess =
      firstPresentValueText({valueAt(values, "llmCloudPostprocessMs"), valueAt(trace, "postprocessMs")});
  if (!postprocess.empty()) lines.push_back("llmCloudPostprocessMs：" + postprocess + "ms");

  lines.emplace_back();
  lines.emplace_back("模型请求配置：");
  const AnyValue refineProvider(in.refineProviderText);
  const std::string provider =
      firstPresentValueText({valueAt(values, "llmCloudModelRoute"), valueAt(values, "llmDebugModelRoute"),
                             valueAt(config, "provider"), valueAt(trace, "modelRoute"), &refineProvider});
  const std::string model =
      firstPresentValueText({valueAt(values, "llmCloudModel"), valueAt(values, "llmDebugModel"),
                             valueAt(config, "model"), valueAt(trace, "model")});
  const std::string routeTier =
      firstPresentValueText({valueAt(values, "llmCloudRouteTier"), valueAt(values, "llmDebugRouteTier"),
                             valueAt(config, "routeTier"), valueAt(trace, "routeTier")});
  const std::string thinking = thinkingText(in, provider);
  const std::string maxTokens =
      firstPresentValueText({valueAt(config, "maxTokens"), valueAt(trace, "maxTokens")});
  const std::string temperature =
      firstPresentValueText({valueAt(config, "temperature"), valueAt(trace, "temperature")});
  if (provider.empty() && model.empty() && routeTier.empty() && thinking.empty() && maxTokens.empty() &&
      temperature.empty()) {
    lines.emplace_back(
        "这条记录没有保存模型配置。通常原因是：它来自旧版本、短文本绕过模型，或 Worker 尚未返回 "
        "debugTrace.modelConfig。");
    return;
  }
  appendLabeledLine("provider", provider, lines);
  appendLabeledLine("model", model, lines);
  appendLabeledLine("routeTier", routeTier, lines);
  appendLabeledLine("thinking", thinking, lines);
  appendLabeledLine("maxTokens", maxTokens, lines);
  appendLabeledLine("temperature", temperature, lines);
  // Raw-response facts: the first present of the debug and the cloud key.
  struct Fact {
    const char* label;
    std::array<const char*, 3> keys;  // unused places stay null
  };
  const Fact facts[] = {
      {"rawResponseChars", {"llmDebugModelRawResponseChars", "llmCloudModelRawResponseChars"}},
      {"rawResponseHasActualNewline",
       {"llmDebugModelRawResponseHasActualNewline", "llmCloudModelRawResponseHasActualNewline"}},
      {"rawResponseHasEscapedNewline",
       {"llmDebugModelRawResponseHasEscapedNewline", "llmCloudModelRawResponseHasEscapedNewline"}},
      {"serverFinalHasNewline",
       {"llmDebugFinalTextHasNewline", "llmCloudFinalTextHasNewline", "asrRelayCloudTextAtStopHasNewline"}},
  };
  for (const auto& [label, keys] : facts) {
    std::string text;
    for (const char* key : keys) {
      if (key == nullptr) break;
      if (!(text = firstPresentValueText({valueAt(values, key)})).empty()) break;
    }
    appendLabeledLine(label, text, lines);
  }
}

void appendSection5(const ModelCallInputs& in, std::vector<std::string>& lines) {
  lines.emplace_back();
  lines.emplace_back("【5. 发给大模型的 prompt】");
  const std::string systemPrompt = valueText(in.trace, "systemPrompt");
  const std::string userPrompt = valueText(in.trace, "userPrompt");
  if (systemPrompt.empty() && userPrompt.empty()) {
    lines.emplace_back(
        "这条记录没有保存完整 prompt。通常原因是：它来自旧版本、普通账号、短文本绕过模型，或 Worker 尚未返回 "
        "debugTrace。");
    return;
  }
  if (!systemPrompt.empty()) {
    lines.emplace_back("System prompt:");
    lines.push_back(systemPrompt);
  }
  if (!userPrompt.empty()) {
    lines.emplace_back();
    lines.emplace_back("User JSON:");
    lines.push_back(userPrompt);
  }
}

void appendSection6(const ModelCallInputs& in, std::vector<std::string>& lines) {
  lines.emplace_back();
  lines.emplace_back("【6. 大模型最终返回】");
  const std::string rawResponse = firstPresentValueText(
      {valueAt(in.values, "llmDebugModelRawResponse"), valueAt(in.trace, "modelRawResponse")});
  if (!rawResponse.empty()) {
    lines.emplace_back("模型原始返回：");
    lines.push_back(rawResponse);
    lines.emplace_back();
  }
  lines.emplace_back("最终采用文本：");
  lines.push_back(in.finalAdoptedText.empty() ? in.entryFinalText : in.finalAdoptedText);
}

}  // namespace

std::vector<std::string> modelCallSectionLines(const ModelCallInputs& inputs) {
  std::vector<std::string> lines;
  appendSection4(inputs, lines);
  appendSection5(inputs, lines);
  appendSection6(inputs, lines);
  return lines;
}

}  // namespace tavik
