// The practice page of the onboarding panel that is on screen, and the guidance every text task carries while
// it is: a context item telling the model that the turn is an onboarding exercise (what the page aims at, the
// sentence the user was asked to read, the result the user should see) and the same facts as client metadata.
//
// The onboarding panel sets the target when it shows a practice page and clears it when it shows a page
// without practice, finishes or is released; the request builders read it. Both happen on the main thread; a
// small lock still guards the value, so a builder on another queue reads a whole target or none. Nothing
// fails.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/any_value.h"

namespace tavik {

class TavikOnboardingPracticeTarget {
 public:
  TavikOnboardingPracticeTarget() = delete;

  struct PracticeContext {
    std::string title;           // the practice page's goal
    std::string guidedInput;     // the sentence the user is asked to read aloud
    std::string expectedOutput;  // the result the user should see
    std::string mode;            // the page's mode word
    bool operator==(const PracticeContext&) const = default;
  };

  // The practice target on screen, none when no practice page is shown.
  static std::optional<PracticeContext> current();
  static void setCurrent(std::optional<PracticeContext> target);

  // The context item {"type": "onboarding_practice_goal", "text": six guidance lines joined by "\n"},
  // appended after a request's flat context items; none without a practice target.
  static std::optional<std::map<std::string, std::string>> contextItem();

  // The object put under "onboardingPractice" in a request's client metadata: "enabled" (true), "title",
  // "mode", "guidedInput", "expectedOutput" and a fixed "instruction"; none without a practice target.
  static std::optional<AnyValue::Map> metadataPayload();
};

}  // namespace tavik
