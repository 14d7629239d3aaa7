#include "core/event_diagnostics.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

namespace eventtype = platform::eventtype;

platform::KeyboardEvent fnKeyDown() {
  platform::KeyboardEvent event;
  event.type = eventtype::keyDown;
  event.flags = platform::kEventFlagMaskSecondaryFn | 0x100;
  event.keyCode = 63;
  event.autoRepeat = true;
  event.keyboardType = 40;
  event.sourcePID = 501;
  event.targetPID = 777;
  event.sourceUserData = -3;
  event.timestamp = 18446744073709551615ull;
  return event;
}

TEST(EventDiagnosticsTest, TypeNames) {
  struct Row {
    uint32_t type;
    const char* name;
  } rows[] = {
      {10, "keyDown"},
      {11, "keyUp"},
      {12, "flagsChanged"},
      {14, "systemDefined"},
      {0xFFFFFFFE, "tapDisabledByTimeout"},
      {0xFFFFFFFF, "tapDisabledByUserInput"},
      {7, "type-7"},
      {0, "type-0"},
  };
  for (const Row& row : rows) EXPECT_EQ(cgEventTypeName(row.type), row.name);
}

TEST(EventDiagnosticsTest, KeyDownTapEvent) {
  const EventDiagnosticValues expected = {
      {"type", "keyDown"},
      {"typeRaw", "10"},
      {"flagsRaw", "8388864"},
      {"keyCode", "63"},
      {"autoRepeat", "1"},
      {"keyboardType", "40"},
      {"sourcePID", "501"},
      {"targetPID", "777"},
      {"sourceUserData", "-3"},
      {"timestamp", "18446744073709551615"},
      {"source", "fn-tap"},
      {"nsType", "10"},
      {"modifierFlagsRaw", "8388864"},
  };
  EXPECT_EQ(cgEventDiagnosticValues(eventtype::keyDown, fnKeyDown(), "fn-tap"), expected);
}

TEST(EventDiagnosticsTest, TapDisabledHasNoApplicationForm) {
  platform::KeyboardEvent disabled;
  disabled.type = eventtype::tapDisabledByTimeout;  // the pseudo-event the tap receives
  const auto values = cgEventDiagnosticValues(eventtype::tapDisabledByTimeout, disabled);
  EXPECT_EQ(values.at("type"), "tapDisabledByTimeout");
  EXPECT_EQ(values.at("typeRaw"), "4294967294");
  EXPECT_EQ(values.size(), 10u);  // no source, no application-level keys
}

TEST(EventDiagnosticsTest, SystemDefinedEventsCarryTheirSubtypeAndDataWords) {
  platform::KeyboardEvent media;
  media.type = eventtype::systemDefined;
  media.subtype = 8;
  media.data1 = 0x100A00;
  media.data2 = -1;
  const auto tap = cgEventDiagnosticValues(eventtype::systemDefined, media);
  EXPECT_EQ(tap.at("nsType"), "14");
  EXPECT_EQ(tap.at("nsSubtype"), "8");
  EXPECT_EQ(tap.at("data1"), "1051136");
  EXPECT_EQ(tap.at("data2"), "-1");
  EXPECT_FALSE(tap.contains("subtype"));

  const auto appKit = nsEventDiagnosticValues(*media.appKitEvent(), "monitor", "global");
  const EventDiagnosticValues expected = {
      {"type", "14"},   {"modifierFlagsRaw", "0"}, {"source", "monitor"}, {"path", "global"},
      {"subtype", "8"}, {"data1", "1051136"},      {"data2", "-1"}};
  EXPECT_EQ(appKit, expected);
}

TEST(EventDiagnosticsTest, ApplicationEventsCarryKeyCodesOnlyForKeyEvents) {
  platform::AppKitEvent flags;
  flags.type = eventtype::flagsChanged;
  flags.keyCode = 63;
  flags.modifierFlags = platform::kEventFlagMaskSecondaryFn;
  EXPECT_EQ(nsEventDiagnosticValues(flags),
            (EventDiagnosticValues{{"type", "12"}, {"modifierFlagsRaw", "8388608"}, {"keyCode", "63"}}));
  platform::AppKitEvent periodic;
  periodic.type = eventtype::periodic;
  periodic.keyCode = 5;
  const auto values = nsEventDiagnosticValues(periodic);
  EXPECT_FALSE(values.contains("keyCode"));
  EXPECT_TRUE(values.contains("subtype"));
}

}  // namespace
}  // namespace tavik
