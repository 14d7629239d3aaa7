#include "refine/llm_cleanup_model.h"

#include <gtest/gtest.h>

#include "core/account_session_store.h"
#include "platform/defaults.h"
#include "support/temp_home.h"

namespace tavik {
namespace {

using Model = TavikLLMCleanupModel;

class LLMCleanupModelTest : public ::testing::Test {
 protected:
  void TearDown() override { TavikAccountSessionStore::shared().clear(); }

  static void signIn(const std::string& email) {
    TavikAccountSessionStore::shared().save({"user-1", email, "email", "token-1", 1767225600000});
  }
  static void store(const std::string& rawValue) {
    platform::UserDefaults::standard().setString("tavik.llm.cleanup.model", rawValue);
  }

  testing::TemporaryHome home_;
};

TEST_F(LLMCleanupModelTest, CasesRawValuesAndLabels) {
  ASSERT_EQ(Model::allCases().size(), 2u);
  EXPECT_EQ(Model::allCases()[0], Model::deepseekV4Flash);
  EXPECT_EQ(Model::allCases()[1], Model::gemini25FlashLite);
  EXPECT_EQ(Model(Model::deepseekV4Flash).rawValue(), "deepseek_v4_flash");
  EXPECT_EQ(Model(Model::deepseekV4Flash).label(), "DeepSeek v4 Flash");
  EXPECT_EQ(Model(Model::gemini25FlashLite).rawValue(), "gemini_2_5_flash_lite");
  EXPECT_EQ(Model(Model::gemini25FlashLite).label(), "Gemini 2.5 Flash-Lite");
  EXPECT_EQ(Model::fromRawValue("gemini_2_5_flash_lite"), Model::gemini25FlashLite);
  EXPECT_EQ(Model::fromRawValue("deepseek_v4_flash"), Model::deepseekV4Flash);
  for (const char* text : {"GEMINI_2_5_FLASH_LITE", "gemini", "", " deepseek_v4_flash"}) {
    EXPECT_FALSE(Model::fromRawValue(text)) << text;
  }
}

TEST_F(LLMCleanupModelTest, ModelInForceByAccountAndStoredValue) {
  struct Case {
    const char* name;
    std::optional<std::string> email;  // none: nobody signed in
    std::optional<std::string> stored;
    Model expected;
  };
  const std::vector<Case> cases = {
      {"nobody, gemini stored", std::nullopt, "gemini_2_5_flash_lite", Model::deepseekV4Flash},
      {"another account, gemini stored", "someone@example.com", "gemini_2_5_flash_lite",
       Model::deepseekV4Flash},
      {"primary, nothing stored", "zqv.dev@example.com", std::nullopt, Model::deepseekV4Flash},
      {"primary, gemini in capitals", "zqv.dev@example.com", "GEMINI_2_5_FLASH_LITE", Model::deepseekV4Flash},
      {"primary, unknown value", "zqv.dev@example.com", "gpt", Model::deepseekV4Flash},
      {"primary, deepseek", "zqv.dev@example.com", "deepseek_v4_flash", Model::deepseekV4Flash},
      {"primary, gemini", " ZQV.Dev@example.com ", "gemini_2_5_flash_lite", Model::gemini25FlashLite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.email) {
      signIn(*c.email);
    } else {
      TavikAccountSessionStore::shared().clear();
    }
    if (c.stored) {
      store(*c.stored);
    } else {
      platform::UserDefaults::standard().remove("tavik.llm.cleanup.model");
    }
    EXPECT_EQ(Model::current(), c.expected);
  }
}

TEST_F(LLMCleanupModelTest, OtherAccountsAddNothingToTheClientMetadata) {
  signIn("someone@example.com");
  store("gemini_2_5_flash_lite");
  AnyValue::Map metadata = {{"client", "tavik"}, {"llmCleanupModel", "kept as it was"}};
  const AnyValue::Map before = metadata;
  Model::requestMetadata(metadata);
  EXPECT_EQ(metadata, before);
  EXPECT_EQ(Model::clientSettingMetricValue(), "unavailable");
}

TEST_F(LLMCleanupModelTest, PrimaryAccountNamesTheModelAndReplacesExistingKeys) {
  signIn("zqv.dev@example.com");
  AnyValue::Map metadata = {{"client", "tavik"}, {"llmCleanupModel", "stale"}};
  Model::requestMetadata(metadata);
  EXPECT_EQ(metadata, (AnyValue::Map{{"client", "tavik"},
                                     {"llmCleanupModel", "deepseek_v4_flash"},
                                     {"llmCleanupModelLabel", "DeepSeek v4 Flash"},
                                     {"llmCleanupModelSource", "client-primary-account-setting"}}));
  EXPECT_EQ(Model::clientSettingMetricValue(), "deepseek_v4_flash");

  store("gemini_2_5_flash_lite");
  Model::requestMetadata(metadata);
  EXPECT_EQ(metadata.at("llmCleanupModel"), AnyValue("gemini_2_5_flash_lite"));
  EXPECT_EQ(metadata.at("llmCleanupModelLabel"), AnyValue("Gemini 2.5 Flash-Lite"));
  EXPECT_EQ(Model::clientSettingMetricValue(), "gemini_2_5_flash_lite");

  // Signing out changes the model in force at once; the stored choice stays for the next sign-in.
  TavikAccountSessionStore::shared().clear();
  EXPECT_EQ(Model::current(), Model::deepseekV4Flash);
  EXPECT_EQ(platform::UserDefaults::standard().string("tavik.llm.cleanup.model"), "gemini_2_5_flash_lite");
}

}  // namespace
}  // namespace tavik
