// The language-file reader: window sections with property paths and values,
// and the message-string section, from a file's bytes.
//
// A file starts with the signature line; header entries (Codepage, Humanize,
// HumanizeDivider) are name=value lines; "[Class]" starts the section of a
// window class, "[RESOURCESTRINGS]" the message strings ("64910_Name=value").
// Values are in the quoted syntax ('text'#13'more') unless Humanize=1.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisklume::ui {

inline constexpr std::string_view kLanguageFileSignature = "; Velmorin Language File.";

// The entries of one window section, in file order.
struct TResForm {
  std::u16string Name;                 // the window class the section names
  std::vector<std::u16string> Props;   // property paths
  std::vector<std::u16string> Values;  // their texts, parallel to Props
};

struct TResString {
  std::int32_t Id = 0;
  std::u16string Text;
  bool operator==(const TResString&) const = default;
};

// What a reading produced, also when it stopped early.
struct TLanguageFileContent {
  std::vector<TResForm> ResForms;
  // The entries of the last message-string section read to its end, in file
  // order; none when the file has no such section.
  std::optional<std::vector<TResString>> ResStrings;
  bool Complete = false;  // read to the end without a problem that stops it
};

// Receives each problem's text; may throw to end the reading.
using TReportFunction = std::function<void(const std::u16string&)>;

// Reads the contents of the language file at `path` (the path only appears
// in reports) into `content`. `ansiCodePage` is the system's ANSI code page:
// the file's code page when it names none, and the one every value is passed
// through. Problems that stop the reading leave `content` as far as it got.
void ReadLanguageFile(std::string_view bytes, std::u16string_view path, int ansiCodePage,
                      const TReportFunction& report, TLanguageFileContent& content);

// The number a message-string identifier stands for: its digits up to the
// first character that makes it invalid (0 when there are none). `valid`
// tells whether the whole identifier is a 32-bit integer.
std::int32_t ParseResourceId(std::u16string_view identifier, bool* valid = nullptr);

}  // namespace brisklume::ui
