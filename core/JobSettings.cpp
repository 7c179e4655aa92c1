/*
 * Maps the output-format choices onto the rows of the picture format table, builds the file-dialog
 * filters from that table, checks number ranges and gives the job's starting values. Choice k and
 * table row k - 1 are tied both ways: OutputFormatChoices, PictureFormatOf and OutputFormatOf all
 * rely on that offset, so reordering the table changes which format each stored choice means.
 */
#include "core/JobSettings.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/JobOptions.h"
#include "platform/PictureFormats.h"

namespace brisklume {

// A row's first extension is the one its results are saved with; SameAsOriginal has no row and
// yields an empty string.
std::string ExtensionOf(TOutputFormat format) {
  const std::optional<PictureFormat> picture = PictureFormatOf(format);
  return picture ? std::string(InfoOf(*picture).extensions.front()) : std::string();
}

// The choices are the format table's rows, after "same": choice k saves in
// the format of row k - 1.
const std::vector<Choice<TOutputFormat>>& OutputFormatChoices() {
  // A function-local static, so it is built once, on the first call, and every later call returns
  // the same vector by reference.
  static const std::vector<Choice<TOutputFormat>> choices = [] {
    std::vector<Choice<TOutputFormat>> made{{TOutputFormat::SameAsOriginal, "same"}};
    const std::span<const PictureFormatInfo> formats = PictureFormats();
    for (std::size_t row = 0; row < formats.size(); ++row)
      made.push_back({TOutputFormat(row + 1), formats[row].extensions.front()});
    return made;
  }();
  return choices;
}

std::optional<PictureFormat> PictureFormatOf(TOutputFormat format) {
  const std::size_t choice = std::size_t(format);
  const std::span<const PictureFormatInfo> formats = PictureFormats();
  // 0 is SameAsOriginal, and a value past the table has no row. With nine rows, 9 maps to row 8
  // and 10 gives nullopt.
  if (choice == 0 || choice > formats.size()) return std::nullopt;
  return formats[choice - 1].format;
}

TOutputFormat OutputFormatOf(PictureFormat format) {
  const std::span<const PictureFormatInfo> formats = PictureFormats();
  for (std::size_t row = 0; row < formats.size(); ++row)
    if (formats[row].format == format) return TOutputFormat(row + 1);
  // A format with no row in the table falls back to SameAsOriginal.
  return TOutputFormat::SameAsOriginal;
}

std::vector<PictureFileFilter> PictureFileFilters() {
  std::vector<PictureFileFilter> filters;
  for (const PictureFormatInfo& info : PictureFormats()) {
    // A format whose filter name is already listed adds its extensions to that earlier filter, so
    // each filter keeps the place of its first format.
    auto filter = std::find_if(filters.begin(), filters.end(), [&](const PictureFileFilter& f) {
      return f.name == info.filterName;
    });
    if (filter == filters.end())
      filter = filters.insert(filters.end(), PictureFileFilter{std::string(info.filterName), {}});
    for (std::string_view extension : info.extensions) filter->extensions.emplace_back(extension);
  }
  return filters;
}

template <typename Number>
bool NumberRange<Number>::Contains(Number value) const {
  // Written as a negation so that a NaN, which fails every comparison, is rejected too. Because
  // value >= min holds past this line, the unsigned subtraction below cannot wrap.
  if (!(value >= min && value <= max)) return false;
  if constexpr (std::is_floating_point_v<Number>)
    return std::fmod(value - min, step) == 0;
  else
    return (value - min) % step == 0;
}
// Contains is defined only in this file, so the three number types the ranges use are instantiated
// here.
template struct NumberRange<int>;
template struct NumberRange<double>;
template struct NumberRange<std::uint64_t>;

bool TurnsUpright(const TJobSettings& job) {
  // With no metadata kept, the result has no EXIF Orientation to say how to turn it, so it is
  // turned upright in any case.
  return job.AutoOrient || job.Metadata == MetadataPolicy::None;
}

JpegCoding JpegCodingOf(const TJobSettings& job) {
  return {job.JpegOptimize, job.JpegProgressive};
}

TJobSettings DefaultJobSettings() {
  // Fields not set below keep the struct's own initializers.
  TJobSettings settings;
  settings.ResizeMethod = TResizeMethod::Lanczos3;
  settings.JpegQuality = 80;
  // 1 is the least value kManualWidthRange and kManualHeightRange take.
  settings.NewWidth = 1;
  settings.NewHeight = 1;
  settings.Percent = 100;
  settings.resizetype = TResizeMode::None;  // "Resize" starts unchecked
  settings.preset = "320x240";
  settings.keepRation = TAspectRule::None;
  settings.ShrinkOnly = false;
  settings.TargetExt = TOutputFormat::SameAsOriginal;
  settings.FileNameMask = "%n.%te";
  settings.WatermarkType = TWatermarkKind::None;
  // What the watermark starts with once it is switched on.
  settings.WatermarkAlpha = 200;
  settings.WatermarkPos = TWatermarkPosition::TopLeft;
  settings.RotateBackColor = clBlack;
  // Kept whether or not their effect is on.
  settings.AALevel = 80;
  settings.POLightnesLevel = 70;
  settings.POColorLevel = 30;
  return settings;
}

}  // namespace brisklume
