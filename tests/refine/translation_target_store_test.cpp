#include "refine/translation_target_store.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "platform/defaults.h"
#include "support/temp_home.h"

namespace tavik {
namespace {

using Store = TavikTranslationTargetStore;
using Target = Store::Target;

TEST(TranslationTargetTest, SevenTargetsInDashboardOrderWithTheirNames) {
  struct Row {
    Target target;
    const char* code;
    const char* languageName;
    const char* displayName;
  };
  const std::vector<Row> rows = {
      {Target::englishUS, "en-US", "natural American English", "英语（美国）"},
      {Target::chineseSimplified, "zh-Hans", "natural Simplified Chinese", "中文（简体）"},
      {Target::japanese, "ja", "natural Japanese", "日语"},
      {Target::korean, "ko", "natural Korean", "韩语"},
      {Target::french, "fr", "natural French", "法语"},
      {Target::german, "de", "natural German", "德语"},
      {Target::spanish, "es", "natural Spanish", "西班牙语"},
  };
  ASSERT_EQ(Target::allCases().size(), rows.size());
  std::unordered_set<Target> distinct;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].code);
    EXPECT_EQ(Target::allCases()[i], rows[i].target);
    EXPECT_EQ(rows[i].target.rawValue(), rows[i].code);
    EXPECT_EQ(rows[i].target.languageName(), rows[i].languageName);
    EXPECT_EQ(rows[i].target.displayName(), rows[i].displayName);
    EXPECT_EQ(Target::fromRawValue(rows[i].code), rows[i].target);
    distinct.insert(rows[i].target);
  }
  EXPECT_EQ(distinct.size(), rows.size());
}

TEST(TranslationTargetTest, RawValuesMatchExactly) {
  for (const char* text : {"en-us", "EN-US", "zh-CN", "zh-hans", " ja", "ja ", "", "english"}) {
    EXPECT_FALSE(Target::fromRawValue(text)) << text;
  }
}

TEST(TranslationTargetStoreTest, CurrentReadsTheStoredCodeAnewAndFallsBackToAmericanEnglish) {
  testing::TemporaryHome home;
  auto& defaults = platform::UserDefaults::standard();
  EXPECT_EQ(Store::current(), Target::englishUS);  // nothing stored

  struct Case {
    const char* stored;
    Target expected;
  };
  for (const Case& c : {Case{"zh-Hans", Target::chineseSimplified}, Case{"en-us", Target::englishUS},
                        Case{"zh-CN", Target::englishUS}, Case{"es", Target::spanish}}) {
    defaults.setString("tavik.translationTarget.v1", c.stored);
    EXPECT_EQ(Store::current(), c.expected) << c.stored;
  }

  // A value of another type is no stored code.
  defaults.setNumber("tavik.translationTarget.v1", 3);
  EXPECT_EQ(Store::current(), Target::englishUS);
}

TEST(TranslationTargetStoreTest, SeesAChoiceAnotherInstanceWrote) {
  testing::TemporaryHome home;
  EXPECT_EQ(Store::current(), Target::englishUS);
  platform::UserDefaults dashboard("com.dorvanthel.app");
  dashboard.setString("tavik.translationTarget.v1", "ko");
  EXPECT_EQ(Store::current(), Target::korean);
}

}  // namespace
}  // namespace tavik
