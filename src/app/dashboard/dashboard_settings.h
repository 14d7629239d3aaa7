// The settings section's model: the texts of its rows and menus and what its controls do to the stored
// settings. The section has no state of its own: every action writes a user-defaults key of another subsystem
// and answers the status line to show; every render reads the values back through the owning subsystem.
//
// Main thread (the primary-account test reads the session store synchronously, so never from its queue).
// Nothing fails: user-defaults writes report nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "audio/tavik_asr_pipeline_mode.h"
#include "refine/llm_cleanup_model.h"
#include "refine/translation_target_store.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {

// The second-pass recognition experiment's switch. Nothing in the system reads it yet.
inline constexpr const char* kDoubaoNonstreamFinalDefaultsKey = "tavik.asr.doubaoNonstreamFinal.enabled";

// Row texts of the shortcut card: "语音", "翻译", ... and their one-line descriptions.
std::string_view shortcutActionTitle(TavikShortcutAction action);
std::string_view shortcutActionDescription(TavikShortcutAction action);

// Menu titles and the description shown for the value in force.
std::string_view asrPipelineTitle(TavikASRPipelineMode mode);
std::string_view asrPipelineDescription(TavikASRPipelineMode mode);
std::string_view llmCleanupModelDescription(TavikLLMCleanupModel model);

class DashboardSettings {
 public:
  DashboardSettings() = delete;

  // A translation-target menu index: stores the target and answers "翻译目标已设置为 <title>。"; an index
  // outside 0...6 (an empty selection) changes nothing and answers none.
  static std::optional<std::string> chooseTranslationTarget(int index);
  // A pipeline menu index (below 1: the relay). The primary account's choice is stored and answered with
  // "ASR 管道已切换为 <title>，下次录音生效。"; for any other account nothing is stored and the answer says
  // so. Either way "asr_pipeline_setting_changed" is written.
  static std::string chooseASRPipeline(int index);
  // The same for the clean-up model ("llm_cleanup_model_setting_changed").
  static std::string chooseLLMCleanupModel(int index);
  // Stores the second-pass switch and answers its status line ("asr_experiment_setting_changed").
  static std::string setDoubaoNonstreamFinal(bool enabled);
  // The switch as stored; on when nothing is stored, as its title "（默认开启）" says.
  static bool doubaoNonstreamFinalEnabled();
};

}  // namespace tavik
