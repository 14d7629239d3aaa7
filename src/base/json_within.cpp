#include "base/json_within.h"

#include <algorithm>

namespace tavik::json {

std::string arrayPrefixWithin(std::string_view arrayText, size_t maxBytes, size_t* kept) {
  size_t elements = 0;
  size_t cut = 1;  // after "["
  bool inString = false;
  bool escaped = false;
  int depth = 0;
  bool empty = true;
  // An element ends at a comma or the closing bracket of the top level, outside any string.
  for (size_t i = 1; i < arrayText.size(); ++i) {
    const char c = arrayText[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) {
        if (!empty && i + 1 <= maxBytes) {
          cut = i;
          ++elements;
        }
        break;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      if (i + 1 > maxBytes) break;
      cut = i;
      ++elements;
      continue;
    }
    empty = false;
  }
  if (kept) *kept = elements;
  if (cut + 1 == arrayText.size() && arrayText.size() <= maxBytes) return std::string(arrayText);
  std::string prefix(arrayText.substr(0, cut));
  prefix += ']';
  return prefix;
}

std::string encodeWithArrayMemberWithin(const Json& object, const std::string& key,
                                        std::string_view arrayText, size_t maxBytes, size_t* leftOut) {
  std::string whole = encodeWithMember(object, key, arrayText);
  if (leftOut) *leftOut = 0;
  if (whole.size() <= maxBytes) return whole;
  // The array's text is spliced as it is, so the document shrinks by exactly what the array loses.
  const size_t rest = whole.size() - arrayText.size();
  const size_t room = maxBytes > rest ? maxBytes - rest : 0;
  size_t kept = 0;
  std::string prefix = arrayPrefixWithin(arrayText, std::max<size_t>(room, 2), &kept);
  size_t all = 0;
  arrayPrefixWithin(arrayText, arrayText.size(), &all);
  if (leftOut) *leftOut = all - kept;
  return encodeWithMember(object, key, prefix);
}

}  // namespace tavik::json
