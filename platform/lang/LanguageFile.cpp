/*
 * Reads a language file's bytes into window sections and a message-string table. ReadLanguageFile
 * strips a UTF-8 byte-order mark, then checks the signature and finds the code page on the
 * undecoded lines. It then decodes the whole text and splits it again, SyntaxOf picks the value
 * syntax from the decoded headers, and TSectionReader walks the lines once, filling the caller's
 * content as it goes. Every problem goes to the report function; one that stops the reading leaves
 * Complete false, and a TLanguageFileError thrown by the report passes straight out to the caller.
 */
#include "platform/lang/LanguageFile.h"

#include <algorithm>
#include <limits>

#include "platform/lang/CodePage.h"
#include "platform/lang/LanguageErrors.h"
#include "platform/lang/ReportTexts.h"
#include "platform/lang/uStringUtils.h"

namespace brisklume::ui {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Lines end in CR LF, a lone CR or a lone LF; a break at the very end does
// not start another line.
template <typename Char>
std::vector<std::basic_string_view<Char>> SplitLines(std::basic_string_view<Char> text) {
  // Example: "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", "" and "b"; an empty text gives no
  // lines.
  std::vector<std::basic_string_view<Char>> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != Char('\r') && text[end] != Char('\n')) ++end;
    lines.push_back(text.substr(start, end - start));
    // A CR directly followed by LF is one break, so "\r\r\n" yields two empty lines.
    if (end < text.size() && text[end] == Char('\r') && end + 1 < text.size() &&
        text[end + 1] == Char('\n'))
      ++end;
    start = end + 1;
  }
  return lines;
}

template <typename Char>
bool EqualsIgnoringCase(std::basic_string_view<Char> a, std::string_view b) {
  // Only ASCII A to Z are folded; any other character must match exactly.
  const auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](Char x, char y) {
           return lower(char32_t(x)) == lower(char32_t(y));
         });
}

// The value of the first line anywhere in the file whose name (the text up
// to "=") is `name`, compared without regard to case.
template <typename Char>
std::optional<std::basic_string_view<Char>> HeaderValue(
    const std::vector<std::basic_string_view<Char>>& lines, std::string_view name) {
  // Section entries are searched too, and the first match wins.
  for (const auto line : lines) {
    const std::size_t equals = line.find(Char('='));
    if (equals != line.npos && EqualsIgnoringCase(line.substr(0, equals), name))
      return line.substr(equals + 1);
  }
  return std::nullopt;
}

// Only spaces are trimmed. Each byte is widened as it is and parsed as a whole signed 32-bit
// number, so " 1252 " gives 1252 and "12a" gives none.
std::optional<int> ParseCodePage(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool valid = false;
  const std::u16string wide(text.begin(), text.end());
  const std::int32_t number = ParseResourceId(wide, &valid);
  if (!valid) return std::nullopt;
  return number;
}

bool StartsWith(std::u16string_view line, std::u16string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

// Turns raw values into texts by the file's value syntax.
struct TValueSyntax {
  bool humanize = false;
  std::u16string divider = u"\\";
  int ansiCodePage = kCodePageUtf8;

  std::u16string Decode(std::u16string_view raw, TEntryKind kind) const {
    // Under Humanize a window value takes a lone CR for each divider, a message string CR LF.
    const std::u16string text =
        humanize ? HumanizeValue(raw, divider, kind == TEntryKind::Window ? u"\r" : u"\r\n")
                 : DecodeQuotedValue(raw);
    return RoundTripThrough(text, ansiCodePage);
  }
};

class TSectionReader {
 public:
  // Holds references only: the lines, which view the decoded text, the report function and the
  // content must all outlive the reader.
  TSectionReader(const std::vector<std::u16string_view>& lines, TValueSyntax syntax,
                 const TReportFunction& report, TLanguageFileContent& content)
      : lines_(lines), syntax_(std::move(syntax)), report_(report), content_(content) {}

  // Reads from line 2 on; false when a problem stopped the reading.
  bool Read() {
    bool inWindowSection = false;
    // Index 0 is the signature line. Header lines before the first section are passed over because
    // no window section is open yet.
    std::size_t i = 1;
    while (i < lines_.size()) {
      const std::u16string_view line = lines_[i];
      if (IsIgnored(line)) {
        ++i;
      } else if (line.front() == u'[') {
        if (EqualsIgnoringCase(line, "[RESOURCESTRINGS]")) {
          // The message-string reader consumes lines up to the next section line, so the loop
          // resumes at that line without advancing.
          i = ReadMessageStrings(i + 1);
          inWindowSection = false;
          continue;
        }
        // A section such as "[(x)Form]" stops the whole reading after its report.
        if (line.substr(1, 3) == u"(x)") {
          report_(DeletedComponentText(line));
          return false;
        }
        // A section is appended even when its name repeats; FindResForm returns the first one.
        content_.ResForms.push_back(TResForm{SectionName(line), {}, {}});
        inWindowSection = true;
        ++i;
      } else {
        if (inWindowSection && !ReadWindowEntry(line, content_.ResForms.back())) return false;
        ++i;
      }
    }
    return true;
  }

 private:
  static bool IsIgnored(std::u16string_view line) { return line.empty() || line.front() == u';'; }

  static std::u16string SectionName(std::u16string_view line) {
    // "[Form]" gives "Form"; the last character is dropped whether or not it is "]".
    return line.size() >= 2 ? std::u16string(line.substr(1, line.size() - 2)) : std::u16string();
  }

  // Lines starting with "(" are obsolete, untranslated or otherwise disabled.
  bool SkipDisabled(std::u16string_view line, TEntryKind kind) {
    // Any other line starting with "(" is skipped without a report.
    if (line.front() != u'(') return false;
    if (StartsWith(line, u"(x)"))
      report_(ObsoleteLineText(line, kind));
    else if (StartsWith(line, u"(!)"))
      report_(UntranslatedLineText(line));
    return true;
  }

  // path{comment}=value; false for an empty path, which stops the reading.
  bool ReadWindowEntry(std::u16string_view line, TResForm& form) {
    if (SkipDisabled(line, TEntryKind::Window)) return true;
    const std::size_t equals = line.find(u'=');
    // Whichever of "{" and "=" comes first ends the path: "Caption='a{b}'" has path "Caption" and
    // raw value "'a{b}'". With neither, the whole line is the path and the value is empty.
    const std::size_t pathEnd = std::min(line.find(u'{'), equals);
    const std::u16string_view path = line.substr(0, pathEnd);
    // A line starting with "=" or "{" has an empty path.
    if (path.empty()) {
      report_(BadLineText(line));
      return false;
    }
    const std::u16string_view raw =
        equals == line.npos ? std::u16string_view() : line.substr(equals + 1);
    std::u16string value = syntax_.Decode(raw, TEntryKind::Window);
    form.Props.emplace_back(path);
    form.Values.push_back(std::move(value));
    return true;
  }

  // Reads entries from line `first` up to a section line or the end; returns
  // the index of the line that ended the section. The section replaces the
  // file's earlier one only once it has been read to its end.
  std::size_t ReadMessageStrings(std::size_t first) {
    std::vector<TResString> entries;
    std::size_t i = first;
    for (; i < lines_.size(); ++i) {
      const std::u16string_view line = lines_[i];
      if (IsIgnored(line)) continue;
      if (line.front() == u'[') break;
      if (SkipDisabled(line, TEntryKind::MessageString)) continue;
      const std::size_t equals = line.find(u'=');
      const std::u16string_view name = line.substr(0, equals);
      // The identifier is the name up to the first underscore, so "64910_Name" gives 64910.
      const std::u16string_view identifier = name.substr(0, name.find(u'_'));
      bool valid = false;
      const std::int32_t id = ParseResourceId(identifier, &valid);
      // A bad identifier is reported, but the entry is still kept with the number parsed so far.
      if (!valid) report_(BadResourceIdText(identifier));
      const std::u16string_view raw =
          equals == line.npos ? std::u16string_view() : line.substr(equals + 1);
      entries.push_back({id, syntax_.Decode(raw, TEntryKind::MessageString)});
    }
    // Reached only when the loop ends normally; a throwing report or value leaves the earlier
    // table in place. Of several such sections, the last one read wins.
    content_.ResStrings = std::move(entries);
    return i;
  }

  const std::vector<std::u16string_view>& lines_;
  const TValueSyntax syntax_;
  const TReportFunction& report_;
  TLanguageFileContent& content_;
};

TValueSyntax SyntaxOf(const std::vector<std::u16string_view>& lines, int ansiCodePage) {
  TValueSyntax syntax;
  syntax.ansiCodePage = ansiCodePage;
  if (const auto humanize = HeaderValue(lines, "Humanize")) {
    // Humanize counts only when it is exactly "1", and HumanizeDivider is looked up only when
    // Humanize is present; otherwise the divider stays a backslash.
    syntax.humanize = *humanize == u"1";
    if (const auto divider = HeaderValue(lines, "HumanizeDivider")) syntax.divider = *divider;
  }
  return syntax;
}

}  // namespace

// Accumulates in 64 bits against a limit one larger for negatives. So "-2147483648" is valid,
// while "2147483648" stops before its last digit, returns 214748364 and is invalid. An empty
// identifier or a lone sign gives 0 and is invalid.
std::int32_t ParseResourceId(std::u16string_view identifier, bool* valid) {
  std::size_t pos = 0;
  const bool negative = !identifier.empty() && identifier.front() == u'-';
  if (!identifier.empty() && (identifier.front() == u'-' || identifier.front() == u'+')) ++pos;
  const std::int64_t limit = negative ? -std::int64_t(std::numeric_limits<std::int32_t>::min())
                                      : std::int64_t(std::numeric_limits<std::int32_t>::max());
  std::int64_t magnitude = 0;
  const std::size_t firstDigit = pos;
  for (; pos < identifier.size(); ++pos) {
    const char16_t c = identifier[pos];
    if (c < u'0' || c > u'9') break;
    const std::int64_t next = magnitude * 10 + (c - u'0');
    if (next > limit) break;  // the digit that overflows is the invalid one
    magnitude = next;
  }
  if (valid) *valid = pos == identifier.size() && pos > firstDigit;
  return std::int32_t(negative ? -magnitude : magnitude);
}

void ReadLanguageFile(std::string_view bytes, std::u16string_view path, int ansiCodePage,
                      const TReportFunction& report, TLanguageFileContent& content) {
  // Set first so that every early return and every caught error leaves the reading marked
  // incomplete.
  content.Complete = false;
  const bool utf8Bom = bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom;
  if (utf8Bom) bytes.remove_prefix(kUtf8Bom.size());

  // The signature and the Codepage header are looked for in the undecoded bytes, since the code
  // page is not yet known.
  const std::vector<std::string_view> rawLines = SplitLines(bytes);
  if (rawLines.empty() || rawLines.front() != kLanguageFileSignature) {
    report(BadSignatureText(path));
    return;
  }
  int codePage = ansiCodePage;
  if (const auto header = HeaderValue(rawLines, "Codepage")) {
    const std::optional<int> number = ParseCodePage(*header);
    if (!number) {
      report(BadCodepageText(path));
      return;
    }
    codePage = *number;
  }
  // A BOM makes the text UTF-8 whatever the header says, but a malformed Codepage header is still
  // reported and stops the reading.
  if (utf8Bom) codePage = kCodePageUtf8;

  try {
    const std::u16string text = DecodeText(bytes, codePage);
    const std::vector<std::u16string_view> lines = SplitLines(std::u16string_view(text));
    // Values are passed through the system ANSI code page, not through the file's code page.
    TSectionReader reader(lines, SyntaxOf(lines, ansiCodePage), report, content);
    content.Complete = reader.Read();
  } catch (const TLanguageFileError&) {
    throw;  // a report raised by the caller's choice
  } catch (const TTextError& error) {
    // Errors from decoding, such as a malformed quoted value, become one report, and Complete
    // stays false.
    report(ErrorWhileLoadingText(path, error.text()));
  } catch (const std::exception& error) {
    report(ErrorWhileLoadingText(path, Utf8ToUtf16(error.what())));
  }
}

}  // namespace brisklume::ui
