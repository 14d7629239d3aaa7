// `TavikDictionaryTermButton`: one term of the dictionary section's grid. It holds the term it shows and
// whether the term was added by hand (its source contains "manual", in any letter case); its look, a
// rounded light tile with the kind's marker and the term, is set by the section.
//
// Main thread only.
#pragma once

#include <QPushButton>

#include <optional>

#include "core/dictionary_term.h"

namespace tavik {

class TavikDictionaryTermButton : public QPushButton {
 public:
  explicit TavikDictionaryTermButton(TavikDictionaryTerm term, QWidget* parent = nullptr);

  std::optional<TavikDictionaryTerm> dictionaryTerm;
  bool manual = false;

  // "○" for a term added by hand, "✦" for a learned one.
  const char* marker() const { return manual ? "○" : "✦"; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tavik
