/*
 * Reads and writes job files: text lines "name = value", one per option, with '#' comment lines.
 * Options() is a table in which each JobOption pairs a writer and a reader for one setting of
 * JobDescription. JobText walks the table in order and writes only the options whose writer gives
 * a value, quoting values when needed. ParseJobText splits the lines, looks up each name, unquotes
 * the value, calls the reader and records the option's line in `given`; once every line is read,
 * CheckCombinations applies the rules between options. Readers raise BadValue, which becomes
 * JobFileError with the line; ReadJobFile adds the path, and WriteJobFile round-trips its text
 * before writing it.
 */
#include "core/JobFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <span>

#include "core/FilterMatrixText.h"
#include "core/JobOptions.h"
#include "core/OutputNaming.h"
#include "core/PictureSize.h"
#include "platform/AtomicWrite.h"
#include "platform/FileError.h"
#include "platform/FileReading.h"

namespace brisklume {

namespace fs = std::filesystem;

// The message reads "file, line N: what". The file part is left out when file is empty, and the
// line part when atLine is 0 or less. line and message are also kept apart so ReadJobFile can
// rebuild the error with the path.
JobFileError::JobFileError(int atLine, const std::string& what, const std::string& file)
    : std::runtime_error((file.empty() ? "" : file + ", ") +
                         (atLine > 0 ? "line " + std::to_string(atLine) + ": " : "") + what),
      line(atLine),
      message(what) {}

namespace {

// A value an option does not take; the reader adds the line.
class BadValue : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// ---- Values as text ---------------------------------------------------------

std::string NumberText(double value) {
  char text[32];
  // to_chars without a format gives the shortest text that reads back as the same double (12.5
  // gives "12.5"), which fits in 32 chars.
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

std::string ColorText(TColor color) {
  // A colour equal to a named colour is written by its name. Any other colour is written as
  // upper-case #RRGGBB, so red 255, green 128, blue 0 gives "#FF8000" when no name matches.
  for (const NamedColor& named : kNamedColors)
    if (named.color == color) return std::string(named.name);
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02X%02X%02X", RedOf(color), GreenOf(color), BlueOf(color));
  return hex;
}

std::string FontText(const TFont& font) {
  // Family "Sans", size 12, bold gives "Sans:12:bold". ParseFontText reads this form back.
  std::string text = font.name + ":" + std::to_string(font.size);
  if (font.bold) text += ":bold";
  if (font.italic) text += ":italic";
  if (font.underline) text += ":underline";
  if (font.strikeOut) text += ":strikeout";
  return text;
}

std::string SizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

template <typename Choices, typename Value>
std::string NameOf(const Choices& choices, Value value) {
  return std::string(ChoiceOf(choices, value).cliName);
}

// ---- Values read ------------------------------------------------------------

template <typename Number>
Number ParseNumber(const std::string& text, const NumberRange<Number>& range) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "12abc" and " 12" are not numbers.
  if (error != std::errc() || end != text.data() + text.size())
    throw BadValue("\"" + text + "\" is not a number");
  // Written as a negated conjunction so that a NaN parsed from "nan" fails the range test too.
  if (!(value >= range.min && value <= range.max))
    throw BadValue(std::string(range.what) + " must be between " + NumberText(double(range.min)) +
                   " and " + NumberText(double(range.max)));
  // Contains is asked only after the bounds pass, so its failure is reported as a step rule.
  if (!range.Contains(value))
    throw BadValue(std::string(range.what) + " goes in steps of " + NumberText(double(range.step)));
  return value;
}

// A choice by its name or, where `byNumber`, its position.
template <typename Choices>
auto ParseChoice(const std::string& text, const Choices& choices, bool byNumber = false) {
  // The name is tried first. A single digit picks by position, so "2" gives the third choice, and
  // only when that index is below the number of choices.
  if (const auto named = ChoiceNamed(choices, text)) return *named;
  if (byNumber && text.size() == 1 && text[0] >= '0' &&
      std::size_t(text[0] - '0') < std::size(choices))
    return choices[std::size_t(text[0] - '0')].value;
  std::string names;
  for (const auto& choice : choices)
    names += (names.empty() ? "" : ", ") + std::string(choice.cliName);
  throw BadValue("\"" + text + "\" is none of " + names);
}

bool ParseFlag(const std::string& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  throw BadValue("expected true or false, not \"" + text + "\"");
}

PixelSize ParseSizeText(const std::string& text, int maxWidth, int maxHeight) {
  // Text with no lower-case 'x' is refused here, before ParsePixelSize is asked.
  if (text.find('x') == std::string::npos)
    throw BadValue("expected WIDTHxHEIGHT, e.g. 800x600, not \"" + text + "\"");
  const std::optional<PixelSize> size = ParsePixelSize(text, SizeSyntax::Digits);
  const bool widthFits = size && size->width >= 1 && size->width <= maxWidth;
  // The message names the bound of the failing side: the width bound while the width does not fit,
  // otherwise the height bound.
  if (!widthFits || size->height < 1 || size->height > maxHeight)
    throw BadValue("expected WIDTHxHEIGHT with sides from 1 to " +
                   std::to_string(widthFits ? maxHeight : maxWidth) + ", not \"" + text + "\"");
  return *size;
}

std::string ParsePath(const std::string& text) {
  // Both empty and relative paths are refused; the path is stored as given.
  if (text.empty() || !fs::path(text).is_absolute())
    throw BadValue("expected an absolute path, not \"" + text + "\"");
  return text;
}

// ---- The options ------------------------------------------------------------

// One option of a job file: its name, what it writes (nothing while it is
// not in effect) and how it takes a value.
struct JobOption {
  std::string_view name;
  // write gives nullopt while the option is not in effect, and JobText then leaves its line out.
  std::optional<std::string> (*write)(const JobDescription&);
  void (*read)(const std::string& value, JobDescription&);
};

std::optional<std::string> Flag(bool on) {
  return on ? std::optional<std::string>("true") : std::nullopt;
}

bool Resizing(const JobDescription& j) { return j.batch.job.resizetype != TResizeMode::None; }
bool HasWatermark(const JobDescription& j) {
  return j.batch.job.WatermarkType != TWatermarkKind::None;
}
bool Packing(const JobDescription& j, PackFormat format) {
  return j.batch.target == OutputTarget::Staging && j.pack == format;
}

const std::vector<JobOption>& Options() {
  using J = JobDescription;
  using S = std::string;
  using W = std::optional<std::string>;
  // Built once, on first use. The table's order is the order of JobText's lines and of
  // JobOptionNames. Readers run in file order, so readers that touch shared state (font,
  // font-color) are written to work in either order.
  static const std::vector<JobOption> options = {
      {"format",
       [](const J& j) -> W { return NameOf(OutputFormatChoices(), j.batch.job.TargetExt); },
       [](const S& v, J& j) { j.batch.job.TargetExt = ParseChoice(v, OutputFormatChoices()); }},
      {"quality", [](const J& j) -> W { return std::to_string(j.batch.job.JpegQuality); },
       [](const S& v, J& j) {
         j.batch.job.JpegQuality = std::uint8_t(ParseNumber(v, kJpegQualityRange));
       }},
      {kOpaqueFlag.cliName, [](const J& j) { return Flag(j.batch.job.Opaque); },
       [](const S& v, J& j) { j.batch.job.Opaque = ParseFlag(v); }},
      {"mask", [](const J& j) -> W { return j.batch.job.FileNameMask; },
       [](const S& v, J& j) {
         if (v.empty()) throw BadValue("the mask must not be empty");
         j.batch.job.FileNameMask = v;
       }},
      {"output-dir",
       [](const J& j) -> W {
         // Written only for a manual folder. Reading it also sets that target.
         if (j.batch.target != OutputTarget::ManualFolder) return std::nullopt;
         return j.batch.manualFolder;
       },
       [](const S& v, J& j) {
         j.batch.target = OutputTarget::ManualFolder;
         j.batch.manualFolder = ParsePath(v);
       }},
      {"pdf",
       [](const J& j) -> W {
         return Packing(j, PackFormat::Pdf) ? W(j.batch.packageFile) : std::nullopt;
       },
       [](const S& v, J& j) {
         // pdf and zip both set the staging target and the pack format. CheckCombinations refuses
         // a file that gives more than one of output-dir, pdf and zip.
         j.batch.target = OutputTarget::Staging;
         j.batch.packageFile = ParsePath(v);
         j.pack = PackFormat::Pdf;
       }},
      {"zip",
       [](const J& j) -> W {
         return Packing(j, PackFormat::Zip) ? W(j.batch.packageFile) : std::nullopt;
       },
       [](const S& v, J& j) {
         j.batch.target = OutputTarget::Staging;
         j.batch.packageFile = ParsePath(v);
         j.pack = PackFormat::Zip;
       }},
      {"resize", [](const J& j) -> W { return NameOf(kResizeModes, j.batch.job.resizetype); },
       [](const S& v, J& j) { j.batch.job.resizetype = ParseChoice(v, kResizeModes); }},
      {"size",
       [](const J& j) -> W {
         // Written only in manual mode. Reading stores the size without touching the mode;
         // CheckCombinations picks the mode afterwards.
         if (j.batch.job.resizetype != TResizeMode::Manual) return std::nullopt;
         return SizeText(j.batch.job.NewWidth, j.batch.job.NewHeight);
       },
       [](const S& v, J& j) {
         const PixelSize size = ParseSizeText(v, kManualWidthRange.max, kManualHeightRange.max);
         j.batch.job.NewWidth = size.width;
         j.batch.job.NewHeight = size.height;
       }},
      {"percent",
       [](const J& j) -> W {
         if (j.batch.job.resizetype != TResizeMode::Percent) return std::nullopt;
         return NumberText(j.batch.job.Percent);
       },
       [](const S& v, J& j) { j.batch.job.Percent = ParseNumber(v, kPercentRange); }},
      {"preset",
       [](const J& j) -> W {
         if (j.batch.job.resizetype != TResizeMode::Preset) return std::nullopt;
         return j.batch.job.preset;
       },
       [](const S& v, J& j) {
         // The preset text must parse as WIDTHxHEIGHT, but the text itself is stored, not the
         // parsed size.
         ParseSizeText(v, kManualWidthRange.max, kManualWidthRange.max);
         j.batch.job.preset = v;
       }},
      {"aspect",
       [](const J& j) -> W {
         return Resizing(j) ? W(NameOf(kAspectRules, j.batch.job.keepRation)) : std::nullopt;
       },
       [](const S& v, J& j) { j.batch.job.keepRation = ParseChoice(v, kAspectRules); }},
      {"method",
       [](const J& j) -> W {
         return Resizing(j) ? W(NameOf(kResizeMethods, j.batch.job.ResizeMethod)) : std::nullopt;
       },
       [](const S& v, J& j) { j.batch.job.ResizeMethod = ParseChoice(v, kResizeMethods, true); }},
      {kShrinkOnlyFlag.cliName, [](const J& j) { return Flag(j.batch.job.ShrinkOnly); },
       [](const S& v, J& j) { j.batch.job.ShrinkOnly = ParseFlag(v); }},
      {kFastShrinkFlag.cliName, [](const J& j) { return Flag(j.batch.job.FastShrink); },
       [](const S& v, J& j) { j.batch.job.FastShrink = ParseFlag(v); }},
      {kAutoOrientFlag.cliName, [](const J& j) { return Flag(j.batch.job.AutoOrient); },
       [](const S& v, J& j) { j.batch.job.AutoOrient = ParseFlag(v); }},
      {"metadata",
       [](const J& j) -> W {
         // Left out when it is All; any other policy is written by name.
         if (j.batch.job.Metadata == MetadataPolicy::All) return std::nullopt;
         return NameOf(kMetadataPolicies, j.batch.job.Metadata);
       },
       [](const S& v, J& j) { j.batch.job.Metadata = ParseChoice(v, kMetadataPolicies); }},
      {kKeepDatesFlag.cliName, [](const J& j) { return Flag(j.batch.job.KeepDates); },
       [](const S& v, J& j) { j.batch.job.KeepDates = ParseFlag(v); }},
      {kJxlLosslessJpegFlag.cliName, [](const J& j) { return Flag(j.batch.job.JxlLosslessJpeg); },
       [](const S& v, J& j) { j.batch.job.JxlLosslessJpeg = ParseFlag(v); }},
      {kJpegOptimizeFlag.cliName, [](const J& j) { return Flag(j.batch.job.JpegOptimize); },
       [](const S& v, J& j) { j.batch.job.JpegOptimize = ParseFlag(v); }},
      {kJpegProgressiveFlag.cliName, [](const J& j) { return Flag(j.batch.job.JpegProgressive); },
       [](const S& v, J& j) { j.batch.job.JpegProgressive = ParseFlag(v); }},
      {"target-size",
       [](const J& j) -> W {
         // A target size of 0 is not written.
         if (!j.batch.job.TargetSize) return std::nullopt;
         return std::to_string(j.batch.job.TargetSize);
       },
       [](const S& v, J& j) { j.batch.job.TargetSize = ParseNumber(v, kTargetSizeRange); }},
      {"hdr",
       [](const J& j) -> W {
         if (j.batch.job.Hdr == HdrMode::Keep) return std::nullopt;
         return NameOf(kHdrModes, j.batch.job.Hdr);
       },
       [](const S& v, J& j) { j.batch.job.Hdr = ParseChoice(v, kHdrModes); }},
      {"grayscale", [](const J& j) { return Flag(j.batch.job.Grayscale); },
       [](const S& v, J& j) { j.batch.job.Grayscale = ParseFlag(v); }},
      {"flip-vertical", [](const J& j) { return Flag(j.batch.job.FlipVer); },
       [](const S& v, J& j) { j.batch.job.FlipVer = ParseFlag(v); }},
      {"flip-horizontal", [](const J& j) { return Flag(j.batch.job.FlipHor); },
       [](const S& v, J& j) { j.batch.job.FlipHor = ParseFlag(v); }},
      {"invert", [](const J& j) { return Flag(j.batch.job.Invert); },
       [](const S& v, J& j) { j.batch.job.Invert = ParseFlag(v); }},
      {"antialias",
       [](const J& j) -> W {
         // Written only while antialiasing is on. Reading a level also switches it on, as rotate
         // does for the angle.
         return j.batch.job.Antialiasing ? W(std::to_string(j.batch.job.AALevel)) : std::nullopt;
       },
       [](const S& v, J& j) {
         j.batch.job.Antialiasing = true;
         j.batch.job.AALevel = ParseNumber(v, kAALevelRange);
       }},
      {"sepia",
       [](const J& j) -> W {
         return j.batch.job.SepiaDepth > 0 ? W(std::to_string(j.batch.job.SepiaDepth))
                                           : std::nullopt;
       },
       [](const S& v, J& j) { j.batch.job.SepiaDepth = ParseNumber(v, kSepiaDepthRange); }},
      {"filter",
       [](const J& j) -> W {
         return j.batch.filterGrid ? W(GridToMatrixText(*j.batch.filterGrid)) : std::nullopt;
       },
       [](const S& v, J& j) {
         TFilterGrid grid;
         try {
           // A text with fewer than nine items leaves `grid` unstored: the error becomes BadValue
           // and filterGrid keeps its earlier value.
           MatrixTextToGrid(v, grid);
         } catch (const MatrixTextError&) {
           throw BadValue("the filter needs nine values, each followed by \";\"");
         }
         j.batch.filterGrid = grid;
       }},
      {"photo-optimize", [](const J& j) { return Flag(j.batch.job.PhotoOptimization); },
       [](const S& v, J& j) { j.batch.job.PhotoOptimization = ParseFlag(v); }},
      {"lightness",
       [](const J& j) -> W {
         // lightness and color are written only with photo optimisation on. Reading them does not
         // switch it on.
         if (!j.batch.job.PhotoOptimization) return std::nullopt;
         return std::to_string(j.batch.job.POLightnesLevel);
       },
       [](const S& v, J& j) {
         j.batch.job.POLightnesLevel = ParseNumber(v, kLightnessLevelRange);
       }},
      {"color",
       [](const J& j) -> W {
         if (!j.batch.job.PhotoOptimization) return std::nullopt;
         return std::to_string(j.batch.job.POColorLevel);
       },
       [](const S& v, J& j) { j.batch.job.POColorLevel = ParseNumber(v, kColorLevelRange); }},
      {"rotate",
       [](const J& j) -> W {
         return j.batch.job.Rotate ? W(NumberText(j.batch.job.RotateAngle)) : std::nullopt;
       },
       [](const S& v, J& j) {
         j.batch.job.Rotate = true;
         j.batch.job.RotateAngle = ParseNumber(v, kRotateAngleRange);
       }},
      {"background",
       [](const J& j) -> W {
         // The background colour is written only while rotation is on.
         return j.batch.job.Rotate ? W(ColorText(j.batch.job.RotateBackColor)) : std::nullopt;
       },
       [](const S& v, J& j) { j.batch.job.RotateBackColor = ParseColorText(v); }},
      {"watermark-text",
       [](const J& j) -> W {
         if (j.batch.job.WatermarkType != TWatermarkKind::Text) return std::nullopt;
         return j.batch.job.WatermarkText;
       },
       [](const S& v, J& j) {
         // Giving text switches the watermark to text. Giving both watermark-text and
         // watermark-image is refused later.
         j.batch.job.WatermarkType = TWatermarkKind::Text;
         j.batch.job.WatermarkText = v;
       }},
      {"watermark-image",
       [](const J& j) -> W {
         if (j.batch.job.WatermarkType != TWatermarkKind::Image) return std::nullopt;
         return j.batch.job.WatermarkImageFile;
       },
       [](const S& v, J& j) {
         j.batch.job.WatermarkType = TWatermarkKind::Image;
         j.batch.job.WatermarkImageFile = ParsePath(v);
       }},
      {"font",
       [](const J& j) -> W {
         if (j.batch.job.WatermarkType != TWatermarkKind::Text) return std::nullopt;
         // With no font set, the default TFont is written.
         return FontText(j.batch.job.WatermarkTextFont ? *j.batch.job.WatermarkTextFont : TFont());
       },
       [](const S& v, J& j) {
         TFont font = ParseFontText(v);
         // A font line keeps the colour from an earlier font-color line, and a font-color line
         // keeps the rest of an earlier font line. Either order therefore gives the same font.
         if (j.batch.job.WatermarkTextFont) font.color = j.batch.job.WatermarkTextFont->color;
         j.batch.job.WatermarkTextFont = std::make_shared<const TFont>(font);
       }},
      {"font-color",
       [](const J& j) -> W {
         if (j.batch.job.WatermarkType != TWatermarkKind::Text) return std::nullopt;
         return ColorText(j.batch.job.WatermarkTextFont ? j.batch.job.WatermarkTextFont->color
                                                        : TFont().color);
       },
       [](const S& v, J& j) {
         TFont font = j.batch.job.WatermarkTextFont ? *j.batch.job.WatermarkTextFont : TFont();
         font.color = ParseColorText(v);
         j.batch.job.WatermarkTextFont = std::make_shared<const TFont>(font);
       }},
      {"watermark-pos",
       [](const J& j) -> W {
         return HasWatermark(j) ? W(NameOf(kWatermarkPositions, j.batch.job.WatermarkPos))
                                : std::nullopt;
       },
       [](const S& v, J& j) {
         j.batch.job.WatermarkPos = ParseChoice(v, kWatermarkPositions, true);
       }},
      {"watermark-alpha",
       [](const J& j) -> W {
         return HasWatermark(j) ? W(std::to_string(j.batch.job.WatermarkAlpha)) : std::nullopt;
       },
       [](const S& v, J& j) {
         j.batch.job.WatermarkAlpha = std::uint8_t(ParseNumber(v, kWatermarkAlphaRange));
       }},
  };
  return options;
}

const JobOption* OptionNamed(std::string_view name) {
  // Names match exactly, case included.
  for (const JobOption& option : Options())
    if (option.name == name) return &option;
  return nullptr;
}

// ---- Lines ------------------------------------------------------------------

bool NeedsQuotes(const std::string& value) {
  // An empty value stays bare ("name = ") and reads back as empty.
  if (value.empty()) return false;
  // A leading quote would be read as a quoted value, and leading or trailing blanks would be
  // trimmed away. Control characters, line breaks among them, would break the line apart.
  if (value.front() == ' ' || value.front() == '\t' || value.front() == '"') return true;
  if (value.back() == ' ' || value.back() == '\t') return true;
  return std::any_of(value.begin(), value.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string Quoted(const std::string& value) {
  // The escapes here are exactly those that Unquoted accepts, so every quoted value reads back
  // unchanged.
  std::string text = "\"";
  for (const char c : value) {
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        text += c;
    }
  }
  return text + "\"";
}

std::string Unquoted(std::string_view text) {
  std::string value;
  // Index 0 is the opening quote. The loop stops at the first quote that is not escaped.
  std::size_t i = 1;
  for (; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] != '\\') {
      value += text[i];
      continue;
    }
    // A backslash as the last character ends the loop with i equal to the size, which is reported
    // as no closing quote.
    if (++i == text.size()) break;
    switch (text[i]) {
      case '"':
        value += '"';
        break;
      case '\\':
        value += '\\';
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      default:
        throw BadValue(std::string("unknown escape \\") + text[i] + " in the quoted value");
    }
  }
  if (i >= text.size()) throw BadValue("the quoted value has no closing \"");
  // The closing quote must be the last character of the trimmed value.
  if (i + 1 != text.size()) throw BadValue("text after the closing \" of the quoted value");
  return value;
}

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The rules between options, once every line is read.
void CheckCombinations(const std::map<std::string_view, int>& given, JobDescription& job) {
  // Lines count from 1, so 0 means the option was not given.
  const auto lineOf = [&](std::string_view name) {
    const auto found = given.find(name);
    return found == given.end() ? 0 : found->second;
  };
  const auto excludeEachOther = [&](std::initializer_list<std::string_view> names) {
    std::vector<std::string_view> present;
    for (std::string_view name : names)
      if (lineOf(name)) present.push_back(name);
    if (present.size() < 2) return;
    std::string list;
    for (std::string_view name : names) list += (list.empty() ? "" : ", ") + std::string(name);
    // The line reported is the later of the first two clashing options present.
    throw JobFileError(std::max(lineOf(present[0]), lineOf(present[1])),
                       "give only one of " + list);
  };
  excludeEachOther({"output-dir", "pdf", "zip"});
  excludeEachOther({"watermark-text", "watermark-image"});

  // As on the command line: a size option switches its mode on, and an
  // explicit resize wins.
  TJobSettings& settings = job.batch.job;
  // With no resize line, at most one of size, percent and preset may be given, and it sets the
  // mode. With resize = manual, a size line is required.
  if (!lineOf("resize")) {
    excludeEachOther({"size", "percent", "preset"});
    if (lineOf("size")) settings.resizetype = TResizeMode::Manual;
    if (lineOf("percent")) settings.resizetype = TResizeMode::Percent;
    if (lineOf("preset")) settings.resizetype = TResizeMode::Preset;
  } else if (settings.resizetype == TResizeMode::Manual && !lineOf("size")) {
    throw JobFileError(lineOf("resize"), "resize = manual needs size = WIDTHxHEIGHT");
  }
}

}  // namespace

TColor ParseColorText(const std::string& text) {
  if (text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
      })) {
    // The six digits are already checked as hex, so stoul cannot fail: "#FF8000" gives 0xFF8000,
    // which is 255, 128, 0.
    const unsigned long rgb = std::stoul(text.substr(1), nullptr, 16);
    return RGBColor(std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb));
  }
  for (const NamedColor& named : kNamedColors)
    if (named.name == LowerCase(text)) return named.color;
  throw BadValue("expected #RRGGBB or a colour name, not \"" + text + "\"");
}

TFont ParseFontText(const std::string& text) {
  TFont font;
  std::vector<std::string> parts;
  // The text is split at every colon: "Sans:12:bold" gives three parts, and a text without a colon
  // gives one part. A family name therefore cannot hold ':'.
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts[0].empty()) throw BadValue("the font needs a family name");
  font.name = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    int size = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), size);
    if (part == "bold")
      font.bold = true;
    else if (part == "italic")
      font.italic = true;
    else if (part == "underline")
      font.underline = true;
    else if (part == "strikeout")
      font.strikeOut = true;
    else if (i == 1 && !part.empty() && error == std::errc() && end == part.data() + part.size() &&
             size >= 1 && size <= 9999)
      font.size = size;
    else
      throw BadValue("unknown part \"" + part +
                     "\" of the font (expected FAMILY[:SIZE][:bold][:italic][:underline]"
                     "[:strikeout])");
  }
  return font;
}


std::vector<std::string_view> JobOptionNames() {
  std::vector<std::string_view> names;
  for (const JobOption& option : Options()) names.push_back(option.name);
  return names;
}

std::string JobText(const JobDescription& job) {
  // The first line is a comment, so the reader skips it.
  std::string text = "# Brisklume job\n";
  for (const JobOption& option : Options()) {
    const std::optional<std::string> value = option.write(job);
    if (!value) continue;
    text +=
        std::string(option.name) + " = " + (NeedsQuotes(*value) ? Quoted(*value) : *value) + "\n";
  }
  return text;
}

JobDescription ParseJobText(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte-order mark
  JobDescription job;
  std::map<std::string_view, int> given;  // name -> its line
  int line = 0;
  while (!text.empty()) {
    ++line;
    // find gives npos on the last line when it has no newline, and min turns that into the text's
    // size.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view content = text.substr(0, end);
    // Also drops the newline itself. min keeps this from going past the end on the last line.
    text.remove_prefix(std::min(end + 1, text.size()));
    // Handles CRLF line endings.
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    content = Trimmed(content);
    // Only whole lines are comments; a '#' after a value belongs to the value.
    if (content.empty() || content.front() == '#') continue;

    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos)
      throw JobFileError(line, "expected NAME = VALUE, not \"" + std::string(content) + "\"");
    const std::string_view name = Trimmed(content.substr(0, equals));
    const std::string_view raw = Trimmed(content.substr(equals + 1));
    const JobOption* option = OptionNamed(name);
    if (!option) throw JobFileError(line, "unknown option \"" + std::string(name) + "\"");
    // The key is the table's name, which outlives `text`, rather than the name as written in the
    // file. A name given twice is refused with both of its lines.
    if (const auto [earlier, added] = given.emplace(option->name, line); !added)
      throw JobFileError(line, std::string(name) + " is given twice (first on line " +
                                   std::to_string(earlier->second) + ")");
    try {
      // Only a value that starts with '"' is unquoted. Any other value is taken as trimmed.
      const std::string value =
          !raw.empty() && raw.front() == '"' ? Unquoted(raw) : std::string(raw);
      option->read(value, job);
    } catch (const BadValue& error) {
      // Only BadValue is rewritten here, prefixed with the option name and the line; other
      // exceptions pass through unchanged.
      throw JobFileError(line, std::string(name) + ": " + error.what());
    }
  }
  // Runs after every line so the rules between options see all of them.
  CheckCombinations(given, job);
  return job;
}

JobDescription ReadJobFile(const std::string& path) {
  const FileBytes bytes = ReadFileBytes(path);
  try {
    return ParseJobText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const JobFileError& error) {
    // Only JobFileError is rebuilt here, to carry the path.
    throw JobFileError(error.line, error.message, path);
  }
}

void WriteJobFile(const std::string& path, const JobDescription& job) {
  const std::string text = JobText(job);
  // What cannot be read back as written is never written.
  if (JobText(ParseJobText(text)) != text)
    throw JobFileError(0, "the job cannot be written as a job file");
  WriteFileAtomically(path,
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace brisklume
