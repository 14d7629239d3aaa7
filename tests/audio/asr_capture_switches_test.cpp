// The pipeline mode, the marker-file switches, the keys a warm relay is matched on, the normalisation of one
// context item, and the microphone-ready cue.
#include "audio/asr_capture_switches.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "audio/asr_context_item.h"
#include "audio/audio_test_support.h"
#include "audio/tavik_asr_pipeline_mode.h"
#include "audio/tavik_audio_cue_player.h"
#include "core/account_session_store.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "refine/llm_cleanup_model.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

class CaptureSwitchesTest : public ::testing::Test {
 protected:
  testing::TemporaryHome home;
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
};

TEST_F(CaptureSwitchesTest, OnlyThePrimaryAccountCanChooseTheChunkedPipeline) {
  using Mode = TavikASRPipelineMode;
  EXPECT_EQ(Mode::allCases()[0], Mode::streamingRelay);
  EXPECT_EQ(Mode::allCases()[1], Mode::chunkedNonstream);
  EXPECT_EQ(Mode::fromRawValue("chunked_nonstream"), Mode(Mode::chunkedNonstream));
  EXPECT_EQ(Mode::fromRawValue("streaming_relay"), Mode(Mode::streamingRelay));
  EXPECT_FALSE(Mode::fromRawValue("Chunked_Nonstream"));
  EXPECT_EQ(std::hash<Mode>()(Mode::streamingRelay), std::hash<std::string_view>()("streaming_relay"));

  struct Case {
    std::optional<std::string> stored;
    bool primary;
    Mode expected;
  };
  const Case cases[] = {
      {std::nullopt, true, Mode::streamingRelay},         {"chunked_nonstream", true, Mode::chunkedNonstream},
      {"chunked_nonstream", false, Mode::streamingRelay},  // another account still records with the relay
      {"CHUNKED_NONSTREAM", true, Mode::streamingRelay},   // the comparison is exact
      {"streaming_relay", true, Mode::streamingRelay},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      defaults.setString(kASRPipelineModeDefaultsKey, *c.stored);
    } else {
      defaults.remove(kASRPipelineModeDefaultsKey);
    }
    EXPECT_EQ(Mode::current(c.primary), c.expected) << c.stored.value_or("-") << " primary=" << c.primary;
  }
}

TEST_F(CaptureSwitchesTest, MarkersAreTestedAtTheMomentOfUse) {
  EXPECT_FALSE(isASRServerVADEnabled());
  EXPECT_FALSE(isVoiceProcessingIOEnabled());
  EXPECT_FALSE(isFFmpegSpeechNormEnabled());
  ASSERT_TRUE(platform::files::createDirectories(home.path() / kCaptureMarkerFolder));
  ASSERT_TRUE(platform::files::atomicReplace(home.path() / kASRServerVADMarker, ""));
  ASSERT_TRUE(platform::files::atomicReplace(home.path() / kFFmpegSpeechNormMarker, "content is never read"));
  EXPECT_TRUE(isASRServerVADEnabled());
  EXPECT_FALSE(isVoiceProcessingIOEnabled());
  EXPECT_TRUE(isFFmpegSpeechNormEnabled());
  ASSERT_TRUE(platform::files::remove(home.path() / kASRServerVADMarker));
  EXPECT_FALSE(isASRServerVADEnabled());
}

TEST_F(CaptureSwitchesTest, TheExperimentKeyNamesTheRelayConfigurationOfTheAccount) {
  defaults.setString(kASRPipelineModeDefaultsKey, "chunked_nonstream");
  EXPECT_EQ(asrRelayExperimentKey(false, "gemini_2_5_flash_lite"),
            "pipeline:streaming_relay|doubaoNonstreamFinal:unavailable|llmCleanupModel:unavailable");
  EXPECT_EQ(asrRelayExperimentKey(true, "gemini_2_5_flash_lite"),
            "pipeline:chunked_nonstream|doubaoNonstreamFinal:0|llmCleanupModel:gemini_2_5_flash_lite");
  defaults.remove(kASRPipelineModeDefaultsKey);
  EXPECT_EQ(asrRelayExperimentKey(true, "deepseek_v4_flash"),
            "pipeline:streaming_relay|doubaoNonstreamFinal:0|llmCleanupModel:deepseek_v4_flash");
}

TEST_F(CaptureSwitchesTest, TheSignedInAccountDecides) {
  defaults.setString(kASRPipelineModeDefaultsKey, "chunked_nonstream");
  defaults.setString(TavikLLMCleanupModel::kDefaultsKey, "gemini_2_5_flash_lite");
  TavikAccountSessionStore::shared().clear();
  EXPECT_EQ(TavikASRPipelineMode::current(), TavikASRPipelineMode(TavikASRPipelineMode::streamingRelay));
  EXPECT_EQ(asrRelayExperimentKey(),
            "pipeline:streaming_relay|doubaoNonstreamFinal:unavailable|llmCleanupModel:unavailable");

  TavikAccountSessionStore::shared().save(TavikAccountSession{"u1", "zqv.dev@example.com", "email", "t", 1});
  EXPECT_EQ(TavikASRPipelineMode::current(), TavikASRPipelineMode(TavikASRPipelineMode::chunkedNonstream));
  EXPECT_EQ(asrRelayExperimentKey(),
            "pipeline:chunked_nonstream|doubaoNonstreamFinal:0|llmCleanupModel:gemini_2_5_flash_lite");
  TavikAccountSessionStore::shared().clear();
}

class ConfigureVoiceProcessingTest : public testing::SimMacTest {};

TEST_F(ConfigureVoiceProcessingTest, OnlyWithTheMarkerAndOnlyWhenTheInputCanDoIt) {
  testing::PlainLogCapture log;  // also the home directory
  struct Case {
    std::string name;
    bool marker;
    bool available;
    bool on;
    AnyValue::Map values;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no marker",
       false,
       true,
       false,
       {{"voiceProcessingIO", false}, {"voiceProcessingIODisabledReason", "live-stream-safety"}},
       {}},
      {"marker", true, true, true, {{"voiceProcessingIO", true}}, {"voice processing io enabled"}},
      {"marker, input cannot",
       true,
       false,
       false,
       {{"voiceProcessingIO", false}},
       {"voice processing io unavailable voice processing is not available for this input"}},
  };
  ASSERT_TRUE(platform::files::createDirectories(log.home() / kCaptureMarkerFolder));
  size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.marker) {
      ASSERT_TRUE(platform::files::atomicReplace(log.home() / kVoiceProcessingIOMarker, ""));
    }
    mac.audio().setVoiceProcessingAvailable(c.available);
    platform::AudioEngine engine;
    AnyValue::Map values;
    EXPECT_EQ(
        configureVoiceProcessing(engine.inputNode(),
                                 [&](const std::string& key, const AnyValue& value) { values[key] = value; }),
        c.on);
    EXPECT_EQ(engine.inputNode().isVoiceProcessingEnabled(), c.on);
    EXPECT_EQ(values, c.values);
    const auto messages = log.messages();
    EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(lines), messages.end()),
              c.lines);
    lines = messages.size();
  }
  EXPECT_EQ(captureFrontEndName(false, false), "raw-avconverter-16k-pcm16");
  EXPECT_EQ(captureFrontEndName(true, false), "apple-vpio-plus-raw-avconverter-16k-pcm16");
  EXPECT_EQ(captureFrontEndName(true, true),
            "apple-vpio-plus-raw-avconverter-16k-pcm16-plus-ffmpeg-speechnorm");
  EXPECT_EQ(captureFrontEndName(false, true), "raw-avconverter-16k-pcm16-plus-ffmpeg-speechnorm");
}

TEST(ASRHotwordKeyTest, LetterCaseAndOrderDoNotMatter) {
  EXPECT_EQ(asrHotwordKey({"Beta", "alpha"}), "alpha\nbeta");
  EXPECT_EQ(asrHotwordKey({"ALPHA", "beta"}), asrHotwordKey({"Beta", "alpha"}));
  EXPECT_EQ(asrHotwordKey({"张三", "Zed", "Ärger"}), "zed\närger\n张三");  // code-point order
  EXPECT_EQ(asrHotwordKey({}), "");
  // The terms are cleaned as the relay gets them: blanks, a second spelling, stop words and one-letter terms
  // do not change the key, and only the first 300 count.
  EXPECT_EQ(asrHotwordKey({"  Beta \n", "alpha", "ALPHA", "the", "x", "big   data"}),
            "alpha\nbeta\nbig data");
  std::vector<std::string> many;
  for (int i = 0; i < 301; ++i) many.push_back("t" + std::to_string(1000 + i));
  const std::string key = asrHotwordKey(many);
  EXPECT_EQ(std::count(key.begin(), key.end(), '\n'), 299);
  EXPECT_EQ(key.find("t1300"), std::string::npos);
}

TEST(AppendASRContextItemTest, NormalisesBlanksAndLinesAndSkipsEmptyText) {
  ASRContextItems items;
  appendASRContextItem("near_cursor", " \r\n \t \n ", items, 100);
  EXPECT_TRUE(items.empty());
  appendASRContextItem("near_cursor", "alpha  beta\r\n\r\n\r\ngamma", items, 100);
  appendASRContextItem("window_title", "a\t\t b \n\n\n c", items, 100);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (ASRContextItem{{"type", "near_cursor"}, {"text", "alpha beta\ngamma"}}));
  EXPECT_EQ(items[1].at("text"), "a b \n c");
  // Longer texts are shortened in the middle.
  appendASRContextItem("visible", std::string(60, 'x') + std::string(60, 'y'), items, 48);
  EXPECT_EQ(items[2].at("text"), std::string(16, 'x') + "\n...\n" + std::string(16, 'y'));
}

class TavikAudioCuePlayerTest : public testing::SimMacTest {};

TEST_F(TavikAudioCuePlayerTest, LoadsTheReadySoundOnceAndRetriesWhileItIsMissing) {
  testing::PlainLogCapture log;
  platform::setBundlePathForTesting(log.home());
  TavikAudioCuePlayer& player = TavikAudioCuePlayer::shared();
  EXPECT_EQ(player.microphoneReadySound(), nullptr);
  EXPECT_EQ(player.microphoneReadySound(), nullptr);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"mic ready cue missing", "mic ready cue missing"}));

  ASSERT_TRUE(platform::files::createDirectories(platform::resourceDirectory()));
  ASSERT_TRUE(platform::files::atomicReplace(platform::resourceDirectory() / "mic-ready.mp3", "ID3 cue"));
  auto sound = player.microphoneReadySound();
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->volume(), 0.55f);
  EXPECT_EQ(player.microphoneReadySound(), sound);  // cached
  EXPECT_EQ(log.messages().size(), 2u);

  // What the application does when speech has started: stop, rewind, play.
  sound->stop();
  sound->setCurrentTime(0);
  sound->play();
  ASSERT_EQ(mac.sounds().plays().size(), 1u);
  EXPECT_EQ(mac.sounds().plays()[0].name, "mic-ready");
  platform::setBundlePathForTesting({});
}

}  // namespace
}  // namespace tavik
