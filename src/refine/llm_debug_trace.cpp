#include "refine/llm_debug_trace.h"

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "core/turn_vocabulary.h"

namespace tavik {
namespace {

const std::string* textAt(const AnyValue::Map& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : found->second.textValue();
}

AnyValue characterCount(const std::string& s) {
  return static_cast<int64_t>(text::graphemeCount(s));
}
bool hasLineFeed(std::string_view s) {
  return s.find('\n') != std::string_view::npos;
}

// The parsed text: the trace's own "parsedText", else the first text among the parsed model answer's "text",
// "cleanedSourceText" and "translatedText".
const std::string* parsedText(const AnyValue::Map& trace) {
  if (const std::string* text = textAt(trace, "parsedText")) return text;
  const auto parsed = trace.find("parsedModelJSON");
  if (parsed == trace.end() || parsed->second.mapValue() == nullptr) return nullptr;
  for (const char* key : {"text", "cleanedSourceText", "translatedText"}) {
    if (const std::string* text = textAt(*parsed->second.mapValue(), key)) return text;
  }
  return nullptr;
}

}  // namespace

void recordLLMDebugTrace(const AnyValue::Map& trace, const TurnValueSetter& setter) {
  if (!setter) return;
  setter(turn_value::llmDebugTracePresent, true);
  auto reportText = [&](const char* source, const char* key) {
    if (const std::string* value = textAt(trace, source)) setter(key, *value);
  };
  reportText("routeTier", turn_value::llmDebugRouteTier);
  reportText("modelRoute", turn_value::llmDebugModelRoute);
  reportText("model", turn_value::llmDebugModel);
  // The prompts themselves stay out of the metrics: only their lengths are reported.
  if (const std::string* prompt = textAt(trace, "systemPrompt"))
    setter(turn_value::llmDebugSystemPromptChars, characterCount(*prompt));
  if (const std::string* prompt = textAt(trace, "userPrompt"))
    setter(turn_value::llmDebugUserPromptChars, characterCount(*prompt));
  if (const std::string* raw = textAt(trace, "modelRawResponse")) {
    setter(turn_value::llmDebugModelRawResponse, *raw);
    setter(turn_value::llmDebugModelRawResponseChars, characterCount(*raw));
    setter(turn_value::llmDebugModelRawResponseHasActualNewline, hasLineFeed(*raw));
    // A model that escaped its line breaks once too often writes a backslash and the letter n.
    setter(turn_value::llmDebugModelRawResponseHasEscapedNewline, raw->find("\\n") != std::string::npos);
  }
  if (const std::string* parsed = parsedText(trace)) {
    setter(turn_value::llmDebugParsedText, *parsed);
    setter(turn_value::llmDebugParsedTextChars, characterCount(*parsed));
    setter(turn_value::llmDebugParsedTextHasNewline, hasLineFeed(*parsed));
  }
  if (const std::string* finalText = textAt(trace, "finalText")) {
    setter(turn_value::llmDebugFinalText, *finalText);
    setter(turn_value::llmDebugFinalTextChars, characterCount(*finalText));
    setter(turn_value::llmDebugFinalTextHasNewline, hasLineFeed(*finalText));
  }
  reportText("serverGuard", turn_value::llmDebugServerGuard);
  reportText("clientGuard", turn_value::llmDebugClientGuard);
}

}  // namespace tavik
