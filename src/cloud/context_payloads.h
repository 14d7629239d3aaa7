// The five context payloads of a text task, all built from one `InputContext`: the typed context items
// ("context"), the app context ("appContext"), the structured context of schema
// "brix-context-v7-quorbane-like" ("audioContext"), the mode metadata ("modeMetadata") and the client
// metadata ("clientMetadata"), and `jsonValueDictionary`, which turns a payload object into the request's map
// of `JSONValue`. The interpret payload of a turn's stop takes the same objects unconverted.
//
// The payloads are wire formats: every key is sent as written. Lengths and cuts count user-perceived
// characters; "cut in the middle" is `truncateMiddle`. Pure functions of the context; any thread.
#pragma once

#include <vector>

#include "cloud/json_value.h"
#include "context/input_context.h"
#include "core/any_value.h"

namespace tavik {

inline constexpr const char* kContextSchemaVersion = "brix-context-v7-quorbane-like";

// The non-empty items among the context's fields and classifications, in a fixed order.
std::vector<ContextSectionItem> flatContextPayload(const InputContext& context);
// 26 members: the fields and classifications whole, the browser host, the full field content and the three
// objects below ("audioContext" and "quorbaneContext" both the structured context, "modeMeta",
// "clientMetadata").
AnyValue::Map cloudContextPayload(const InputContext& context);
// "schema_version", "focusedInput", "appInfo" and "context_priority".
AnyValue::Map structuredContextPayload(const InputContext& context);
// 5 members, 6 with "selected_text" when there is a selection.
AnyValue::Map modeMetadataPayload(const InputContext& context);
// 11 members describing the client's context collection.
AnyValue::Map clientMetadataPayload(const InputContext& context);

JSONValue::Object jsonValueDictionary(const AnyValue::Map& payload);

}  // namespace tavik
