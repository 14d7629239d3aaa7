// The settings section's actions: what they write into the user defaults, the change notification, the
// diagnostics events, and the settings only the primary account may change.
#include "app/dashboard/dashboard_settings.h"

#include <gtest/gtest.h>

#include "core/account_session_store.h"
#include "core/log.h"
#include "platform/defaults.h"
#include "platform/files.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

platform::UserDefaults& defaults() {
  return platform::UserDefaults::standard();
}

class DashboardSettingsTest : public testing::SimMacTest {
 protected:
  DashboardSettingsTest() {
    setPlainLogPathForTesting(mac.home().path() / "plain.log");
    TavikAccountSessionStore::shared().clear();
  }
  ~DashboardSettingsTest() override {
    TavikAccountSessionStore::shared().clear();
    setPlainLogPathForTesting({});
  }
  void signIn(const std::string& email) {
    TavikAccountSessionStore::shared().save({"user-" + email, email, "email", "token", 1});
  }
  std::string journal() {
    return platform::files::readAll(mac.home().path() / "Library/Logs/Tavik/diagnostics.jsonl").valueOr("");
  }
};

TEST_F(DashboardSettingsTest, TranslationTargetIsStoredForEveryone) {
  EXPECT_EQ(DashboardSettings::chooseTranslationTarget(6), "翻译目标已设置为 西班牙语。");
  EXPECT_EQ(defaults().string("tavik.translationTarget.v1"), "es");
  EXPECT_EQ(TavikTranslationTargetStore::current(), TavikTranslationTargetStore::Target::spanish);
  EXPECT_FALSE(DashboardSettings::chooseTranslationTarget(7));
  EXPECT_FALSE(DashboardSettings::chooseTranslationTarget(-1));
  EXPECT_EQ(defaults().string("tavik.translationTarget.v1"), "es");
}

TEST_F(DashboardSettingsTest, ThePrimaryAccountSwitchesThePipelineAndTheModel) {
  signIn("zqv.dev@tavik.invalid");
  EXPECT_EQ(DashboardSettings::chooseASRPipeline(1), "ASR 管道已切换为 分段非流式识别，下次录音生效。");
  EXPECT_EQ(defaults().string("tavik.asr.pipeline.mode"), "chunked_nonstream");
  EXPECT_EQ(TavikASRPipelineMode::current(), TavikASRPipelineMode::chunkedNonstream);
  EXPECT_EQ(DashboardSettings::chooseASRPipeline(-1), "ASR 管道已切换为 流式实时识别，下次录音生效。");
  EXPECT_EQ(defaults().string("tavik.asr.pipeline.mode"), "streaming_relay");
  EXPECT_EQ(DashboardSettings::chooseLLMCleanupModel(1),
            "大模型整理已切换为 Gemini 2.5 Flash-Lite，下次录音生效。");
  EXPECT_EQ(defaults().string("tavik.llm.cleanup.model"), "gemini_2_5_flash_lite");
  const std::string events = journal();
  EXPECT_NE(events.find(R"("event":"asr_pipeline_setting_changed")"), std::string::npos);
  EXPECT_NE(events.find(R"("pipeline":"chunked_nonstream","primaryAccount":true)"), std::string::npos);
  EXPECT_NE(events.find(R"("model":"gemini_2_5_flash_lite","primaryAccount":true)"), std::string::npos);
}

TEST_F(DashboardSettingsTest, AnotherAccountIsToldNothingChanged) {
  signIn("someone@tavik.invalid");
  const std::string pipeline = DashboardSettings::chooseASRPipeline(1);
  const std::string model = DashboardSettings::chooseLLMCleanupModel(1);
  EXPECT_EQ(pipeline, "识别管道仅主账号可以切换，当前账号仍使用流式实时识别。");
  EXPECT_EQ(model, "大模型整理仅主账号可以切换，当前账号仍使用 DeepSeek v4 Flash。");
  EXPECT_EQ(pipeline.find("已切换"), std::string::npos);
  EXPECT_FALSE(defaults().contains("tavik.asr.pipeline.mode"));
  EXPECT_FALSE(defaults().contains("tavik.llm.cleanup.model"));
  EXPECT_NE(journal().find(R"("pipeline":"chunked_nonstream","primaryAccount":false)"), std::string::npos);
}

TEST_F(DashboardSettingsTest, SecondPassSwitchIsStoredAndReadBack) {
  EXPECT_TRUE(DashboardSettings::doubaoNonstreamFinalEnabled()) << "on until switched off, as its title says";
  EXPECT_EQ(DashboardSettings::setDoubaoNonstreamFinal(false), "豆包二遍识别实验已关闭；下次录音生效。");
  EXPECT_EQ(defaults().boolean("tavik.asr.doubaoNonstreamFinal.enabled"), false);
  EXPECT_FALSE(DashboardSettings::doubaoNonstreamFinalEnabled());
  EXPECT_EQ(DashboardSettings::setDoubaoNonstreamFinal(true), "豆包二遍识别实验已开启；下次录音生效。");
  EXPECT_TRUE(DashboardSettings::doubaoNonstreamFinalEnabled());
  EXPECT_NE(journal().find(R"("event":"asr_experiment_setting_changed")"), std::string::npos);
}

}  // namespace
}  // namespace tavik
