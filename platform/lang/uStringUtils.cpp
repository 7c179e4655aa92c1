/*
 * Decodes language-file values in two syntaxes. The quoted syntax goes through ReadPart, which
 * reads one part per call and throws on malformed input; the humanized syntax replaces each
 * divider with a line break.
 */
#include "platform/lang/uStringUtils.h"

#include "platform/lang/LanguageErrors.h"
#include "platform/lang/ReportTexts.h"

namespace brisklume::ui {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// Every code unit up to and including space counts as blank, control characters among them.
bool IsBlank(char16_t c) { return c <= u' '; }

// Reads the part of `value` that starts at `pos`; returns its text and
// leaves `pos` at the character that ended it (or at the end). Errors quote
// `whole`, the value the part belongs to.
std::u16string ReadPart(std::u16string_view value, std::size_t& pos, std::u16string_view whole) {
  const auto malformed = [&] { return TTextError(BadDecodedStringText(whole)); };
  std::u16string part;
  bool afterCode = false;
  while (pos < value.size()) {
    const char16_t c = value[pos];
    // Example: "'Line'#9'x'" gives Line, a tab and x, reading to the end of the value.
    if (c == u'\'') {
      ++pos;
      for (;;) {
        if (pos >= value.size()) throw malformed();
        if (value[pos] == u'\'') {
          if (pos + 1 < value.size() && value[pos + 1] == u'\'') {
            part += u'\'';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        part += value[pos++];
      }
      afterCode = false;
    } else if (c == u'#') {
      ++pos;
      if (pos >= value.size() || !IsDigit(value[pos])) throw malformed();
      unsigned code = 0;
      while (pos < value.size() && IsDigit(value[pos])) {
        code = code * 10 + unsigned(value[pos++] - u'0');
        // Checked after each digit, so a long run of digits cannot overflow code.
        if (code > 0xFFFF) throw malformed();  // not a UTF-16 code unit
      }
      part += char16_t(code);
      afterCode = true;
    } else {
      // A code must be followed by a run, another code or the end: "#13x" throws, while "'a' x"
      // ends the part at the space.
      if (afterCode) throw malformed();
      return part;
    }
  }
  return part;
}

}  // namespace

std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::u16string DecodeQuotedValue(std::u16string_view value) {
  std::u16string result;
  std::u16string_view rest = value;
  for (;;) {
    std::size_t pos = 0;
    const std::u16string part = ReadPart(rest, pos, value);
    // Example: "'a' 'b'" reads "a", stops at the space, skips it and trims, then reads "b", giving
    // a, CR, b. With "'' 'b'" the empty first part adds no CR.
    if (!result.empty()) result += kCR;
    result += part;
    if (pos >= rest.size()) return result;
    rest = TrimBlanks(rest.substr(pos + 1));
  }
}

std::u16string HumanizeValue(std::u16string_view value, std::u16string_view divider,
                             std::u16string_view lineBreak) {
  // Example: with divider backslash and CR LF, "a\b\" gives a, CR LF, b, CR LF.
  if (divider.empty()) return std::u16string(value);
  std::u16string result;
  std::size_t start = 0;
  for (std::size_t found; (found = value.find(divider, start)) != value.npos;
       start = found + divider.size()) {
    result.append(value.substr(start, found - start));
    result.append(lineBreak);
  }
  result.append(value.substr(start));
  return result;
}

}  // namespace brisklume::ui
