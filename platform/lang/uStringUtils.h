// The value syntaxes of language files.
#pragma once

#include <string>
#include <string_view>

namespace brisklume::ui {

inline constexpr char16_t kCR = u'\r';

// Decodes a value in the quoted syntax: parts made of quoted runs 'text'
// ('' inside a run is one quote) and character codes #n written next to
// each other, as in 'Line'#9'x'. Any other character outside a run ends the
// part, and the rest of the value, trimmed of blanks, is the next part; the
// parts are joined by CR, except that nothing is put before the first
// non-empty text. Throws TTextError "Bad decoded string: ..." for a run left
// open, a # without digits, or a stray character right after a code.
std::u16string DecodeQuotedValue(std::u16string_view value);

// A value in the plain syntax: every divider stands for `lineBreak`.
// An empty divider stands for nothing.
std::u16string HumanizeValue(std::u16string_view value, std::u16string_view divider,
                             std::u16string_view lineBreak);

// Without the characters up to and including blank (as Delphi's Trim) at
// both ends.
std::u16string_view TrimBlanks(std::u16string_view text);

}  // namespace brisklume::ui
