#include "learning/chat_shadow_text.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace tavik {
namespace {

bool hasNewlineOrControl(const std::string& s) {
  for (char32_t c : text::toCodePoints(s)) {
    if (text::isNewline(c) || text::isControlOrFormat(c)) return true;
  }
  return false;
}

bool isOnlyWhitespace(const std::string& s) {
  for (char32_t c : text::toCodePoints(s)) {
    if (!text::isWhitespace(c)) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& characters) {
  std::string out;
  for (const std::string& c : characters) out += c;
  return out;
}

}  // namespace

ChatShadowText ChatShadowText::startingWith(const std::string& pasted) {
  ChatShadowText shadow;
  shadow.text = pasted;
  shadow.cursor = text::graphemeCount(pasted);
  shadow.trustworthy = true;
  return shadow;
}

bool ChatShadowText::isASCIICompositionKey(const std::string& characters) {
  return text::regexFullMatch(characters, "[A-Za-z0-9']+");
}

bool ChatShadowText::retrustsCopy(const std::string& inserted) {
  for (char32_t c : text::toCodePoints(inserted)) {
    if (c > 0x7F && (text::isLetter(c) || text::isNumber(c))) return true;
  }
  return false;
}

ChatShadowText::Outcome ChatShadowText::missedShiftedKey(const platform::AppKitEvent& event) {
  if (event.characters.empty() || hasNewlineOrControl(event.characters)) return {};
  trustworthy = false;
  return {Change::composition, "shift-key", text::graphemeCount(event.characters)};
}

ChatShadowText::Outcome ChatShadowText::apply(const platform::AppKitEvent& event, const std::string& pasted) {
  if (event.modifierFlags & (modifier::command | modifier::control | modifier::option)) return {};
  std::vector<std::string> characters = text::graphemes(text.value_or(pasted));
  size_t position = std::min(cursor, characters.size());
  Outcome outcome;
  switch (event.keyCode) {
    case platform::keycode::returnKey:
    case kKeypadEnterKeyCode:
    case platform::keycode::escape:
      return {};
    case platform::keycode::deleteKey:
      if (position == 0) return {};
      characters.erase(characters.begin() + static_cast<std::ptrdiff_t>(position - 1));
      --position;
      outcome.change = Change::edited;
      break;
    case platform::keycode::forwardDelete:
      if (position >= characters.size()) return {};
      characters.erase(characters.begin() + static_cast<std::ptrdiff_t>(position));
      outcome.change = Change::edited;
      break;
    case platform::keycode::leftArrow:
      if (position == 0) return {};
      --position;
      outcome.change = Change::edited;
      break;
    case platform::keycode::rightArrow:
      if (position >= characters.size()) return {};
      ++position;
      outcome.change = Change::edited;
      break;
    default: {
      const std::string& typed = event.characters;
      if (typed.empty() || hasNewlineOrControl(typed)) return {};
      if (isOnlyWhitespace(typed)) {
        trustworthy = false;
        return {Change::composition, "composition-space", text::graphemeCount(typed)};
      }
      if (isASCIICompositionKey(typed)) {
        trustworthy = false;
        return {Change::composition, "ascii-composition", text::graphemeCount(typed)};
      }
      std::vector<std::string> inserted = text::graphemes(typed);
      characters.insert(characters.begin() + static_cast<std::ptrdiff_t>(position), inserted.begin(),
                        inserted.end());
      position += inserted.size();
      if (retrustsCopy(typed)) trustworthy = true;
      outcome.change = Change::inserted;
      outcome.characters = inserted.size();
      break;
    }
  }
  text = joined(characters);
  cursor = position;
  return outcome;
}

}  // namespace tavik
