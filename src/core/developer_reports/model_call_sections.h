// Sections 4 to 6 of the developer pipeline report: the language-model call of the turn — how long the
// model stage took with the service's own timings and the request's model configuration, the prompts sent,
// and the model's raw answer with the text finally adopted.
//
// Pure; any thread. Never fails.
#pragma once

#include <string>
#include <vector>

#include "core/any_value.h"

namespace tavik {

struct ModelCallInputs {
  const AnyValue::Map& values;       // the turn record's values
  const AnyValue::Map& trace;        // values.llmDebugTrace
  const AnyValue::Map& modelConfig;  // trace.modelConfig
  std::string llmStageDurationText;  // a duration text or "-"
  std::string refineProviderText;
  std::string finalAdoptedText;
  std::string entryFinalText;
};

// The lines of sections 4, 5 and 6, each led by an empty line and its heading.
std::vector<std::string> modelCallSectionLines(const ModelCallInputs& inputs);

}  // namespace tavik
