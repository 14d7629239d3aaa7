// Flattens the service model's debug trace of a text-task answer into named turn-metric values for the
// developer views of a turn.
//
// The primary account asks for the trace with the client metadata "chainDebugRequested"; the refiner's answer
// handlers and the relay transcript assembly hand it here with their value callback. The prompts are reported
// by their lengths only; the raw response, the parsed text and the final text in full. Lengths count
// characters (extended grapheme clusters). Runs on the caller's thread; no state. Nothing fails.
#pragma once

#include "core/any_value.h"
#include "core/turn_metrics.h"

namespace tavik {

// Reports "llmDebugTracePresent" = true first, then each value whose source key is present and holds a text
// (for "parsedModelJSON", a map), in a fixed order. Nothing at all when `setter` is empty.
void recordLLMDebugTrace(const AnyValue::Map& trace, const TurnValueSetter& setter);

}  // namespace tavik
