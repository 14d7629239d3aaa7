// Text that comes from the service, read without the control characters a hostile or broken service could put
// in it. Kept apart from text.h and json.h, which nearly every file includes: only the readers of the
// service's answers include this.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tavik::text {

// The control characters no text from outside (the service's answers) may carry into a field, the clipboard
// or a record: the C0 controls but TAB and LF (CR among them), DEL, the C1 controls (NEL among them), the
// bidirectional embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069), whose unclosed opener
// reorders whatever the text is pasted before, and the deprecated format controls U+206A..U+206F next to
// them (symmetric swapping, Arabic form shaping, national digit shapes): they change how the characters
// after them show, no current text uses them, and they share the isolates' lead bytes, so the scan pays
// nothing for them.
// Kept, as characters that act on nothing but themselves:
// - TAB, LF, the zero-width joiner and non-joiner (emoji and Indic/Arabic shaping need them), and the
//   implicit marks LRM, RLM and ALM (U+200E, U+200F, U+061C), which open nothing that could spill past the
//   text and belong in right-to-left text;
// - U+2028/U+2029, a line and a paragraph break as LF is one (a field breaks the line, a terminal prints
//   them); U+FEFF and U+200B, invisible and acting on nothing (U+200B marks where Thai and Khmer text may
//   break);
// - the tag characters U+E0000..U+E007F, which spell the subdivision flags (England, Scotland, Wales), and
//   the interlinear annotation anchors U+FFF9..U+FFFB, which at most hide their own annotation. Either can
//   hide text from the reader; so can the variation selectors, which many emoji need, so removing these
//   would not stop text from hiding; and U+FFF9's lead byte 0xEF leads the full-width comma, colon, question
//   and exclamation marks, where the scan would then stop in nearly every word of a Chinese transcript.
bool isRemovedControl(char32_t c);
// Removes them. Ill-formed UTF-8 never gets here from an answer: the JSON reader refuses the whole answer
// (an overlong control such as C0 87, a lone surrogate escape "\ud800", the bytes of a surrogate), so no
// control reaches a reader in a form this scan does not know. A CR goes like the others, so "\r\n" becomes
// "\n", also when a streamed answer splits the pair over two pieces (turning a lone CR into LF would make
// that pair two line breaks); no service sends a lone CR for a line break. Only the control characters go:
// of an escape sequence "ESC [201~" the harmless "[201~" stays. Expects UTF-8 (an invalid sequence is left
// as it is); returns without writing when there is nothing to remove, the common case.
void removeControlCharacters(std::string& s);
bool hasControlCharacters(std::string_view s);
std::string withoutControlCharacters(std::string_view s);

}  // namespace tavik::text

namespace tavik::json {

// The one entry point for what the service answers (HTTP bodies, event-stream data, relay frames, the version
// manifest): `parse`, and every string value in it comes out without the control characters
// text::removeControlCharacters removes, so no answer's text reaches a field, the clipboard or a record with
// one, whichever reader takes it. A member whose key holds one is dropped (no key the system reads does).
std::optional<Json> parseFromService(std::string_view text);
std::optional<Json> parseObjectFromService(std::string_view text);

}  // namespace tavik::json
