#include "base/json.h"

#include <unicode/utf8.h>

#include <cmath>
#include <limits>

namespace tavik::json {
namespace {

// The platform's serialiser escapes every "/" as "\/". In a JSON text a "/" can only stand inside a string,
// so escaping every "/" of nlohmann's output is exact. Widened in place, back to front, so a text with
// slashes costs no second string.
std::string escapeSlashes(std::string text) {
  size_t count = 0;
  for (char c : text) count += c == '/';
  if (count == 0) return text;
  size_t from = text.size();
  text.resize(text.size() + count);
  for (size_t to = text.size(); from > 0;) {
    const char c = text[--from];
    text[--to] = c;
    if (c == '/') text[--to] = '\\';
  }
  return text;
}

// Re-indents nlohmann's pretty output (": " between key and value) into the platform's " : " form. Walks the
// text so that a ": " inside a string value is left alone.
std::string platformPrettyColons(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == ':') {
      out += " :";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::string encode(const Json& value) {
  return escapeSlashes(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void appendEncoded(std::string& out, const Json& value) {
  out += encode(value);
}

std::string encodeWithMember(const Json& object, const std::string& key, std::string_view encodedValue) {
  std::string out;
  out.reserve(encodedValue.size() + 512);
  out += '{';
  bool first = true;
  auto name = [&](std::string_view text) {
    if (!first) out += ',';
    first = false;
    appendEncodedString(out, text);
    out += ':';
  };
  bool placed = false;
  // The members in the order `encode` writes them (the object's own, sorted by key).
  for (const auto& member : object.items()) {
    if (member.key() == key) continue;
    if (!placed && key < member.key()) {
      name(key);
      out += encodedValue;
      placed = true;
    }
    name(member.key());
    appendEncoded(out, member.value());
  }
  if (!placed) {
    name(key);
    out += encodedValue;
  }
  out += '}';
  return out;
}

void appendEncodedString(std::string& out, std::string_view text) {
  // nlohmann copies well-formed UTF-8 as it is and replaces ill-formed bytes by its own rules: a text with
  // any ill-formed byte is left to it, so both paths write the same bytes.
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) {
    for (size_t i = 0; i < text.size();) {
      UChar32 c;
      U8_NEXT(text.data(), i, text.size(), c);
      if (c < 0) return appendEncoded(out, Json(std::string(text)));
    }
  }
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Runs of characters written as they are go in whole.
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

std::string encodePretty(const Json& value) {
  return escapeSlashes(platformPrettyColons(value.dump(2, ' ', false, Json::error_handler_t::replace)));
}

bool nestingWithin(std::string_view text, int maxDepth) {
  // Counts brackets outside strings. Malformed text may pass this scan; the parser then refuses it.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      // A close without its open is malformed; counting on from below zero would let deeper text through.
      if (--depth < 0) return false;
    }
  }
  return true;
}

std::optional<Json> parse(std::string_view text) {
  // Serialising, comparing and converting a value all recurse; refusing deep input here keeps every reader's
  // stack bounded, whatever thread it runs on.
  if (!nestingWithin(text, kMaxNestingDepth)) return std::nullopt;
  Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<Json> parseObject(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

std::optional<std::string> asString(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<bool> asBool(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<double> asDouble(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::optional<int64_t> asInt(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 2^63 itself does not fit. −2^63 would, but as a double it is also what every integer text a little
    // below the range ("-9223372036854775809") parses to, so it cannot be told from an out-of-range value
    // (−2^63 written as an integer parses as an integer, above).
    if (!std::isfinite(d) || d != std::trunc(d) || d <= -9223372036854775808.0 ||
        d >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

namespace {
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}
}  // namespace

std::optional<std::string> getString(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  return m ? asString(*m) : std::nullopt;
}

std::optional<bool> getBool(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  return m ? asBool(*m) : std::nullopt;
}

std::optional<double> getDouble(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  return m ? asDouble(*m) : std::nullopt;
}

std::optional<int64_t> getInt(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  return m ? asInt(*m) : std::nullopt;
}

std::optional<Json> getObject(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (!m || !m->is_object()) return std::nullopt;
  return *m;
}

std::optional<Json> getArray(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (!m || !m->is_array()) return std::nullopt;
  return *m;
}

std::optional<std::vector<std::string>> getStringArray(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (!m || !m->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(m->size());
  for (const Json& item : *m) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace tavik::json
