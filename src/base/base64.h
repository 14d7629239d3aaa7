// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks): the user defaults' raw bytes, the chunk
// uploads' WAV audio and the stand-in's reading of them. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik {

std::string base64Encode(std::string_view bytes);
// nullopt when the text is not whole groups of four alphabet characters with padding only at the end.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tavik
