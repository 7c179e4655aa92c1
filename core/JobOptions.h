// What each option of the job is called and which values it takes: the
// names the command line accepts and shows, the ranges every front end and
// the job's check hold to. The values at start are DefaultJobSettings()'s;
// the window's translated captions are in the language files, and the
// position of each of its choices is the enum's value.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/JobSettings.h"
#include "platform/Picture.h"

namespace brisklume {

// One value of a choice option: the name the command line takes. The
// window's choices are in the enums' order (their values are the
// positions), captioned by the language files.
template <typename Value>
struct Choice {
  Value value;
  std::string_view cliName;
};

inline constexpr std::array<Choice<TResizeMode>, 4> kResizeModes{{
    {TResizeMode::None, "none"},
    {TResizeMode::Manual, "manual"},
    {TResizeMode::Percent, "percent"},
    {TResizeMode::Preset, "preset"},
}};

inline constexpr std::array<Choice<TResizeMethod>, 7> kResizeMethods{{
    {TResizeMethod::Box, "box"},
    {TResizeMethod::Triangle, "triangle"},
    {TResizeMethod::Hermite, "hermite"},
    {TResizeMethod::Bell, "bell"},
    {TResizeMethod::BSpline, "spline"},
    {TResizeMethod::Lanczos3, "lanczos3"},
    {TResizeMethod::Mitchell, "mitchell"},
}};

inline constexpr std::array<Choice<TAspectRule>, 3> kAspectRules{{
    {TAspectRule::None, "none"},
    {TAspectRule::ByWidth, "by-width"},
    {TAspectRule::ByHeight, "by-height"},
}};

// "same", then every format of the format table (PictureFormats.h) by the
// extension its results get, in the table's order.
const std::vector<Choice<TOutputFormat>>& OutputFormatChoices();

// The format results of `format` are saved in; SameAsOriginal has none.
std::optional<PictureFormat> PictureFormatOf(TOutputFormat format);
// The choice that saves results in `format`.
TOutputFormat OutputFormatOf(PictureFormat format);

// The pictures a file dialog offers: each filter's name and the extensions
// it lists (lower case, without the dot), formats of the same filter name
// together, in the format table's order.
struct PictureFileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
std::vector<PictureFileFilter> PictureFileFilters();

inline constexpr std::array<Choice<TWatermarkPosition>, 9> kWatermarkPositions{{
    {TWatermarkPosition::TopLeft, "top-left"},
    {TWatermarkPosition::Top, "top"},
    {TWatermarkPosition::TopRight, "top-right"},
    {TWatermarkPosition::Left, "left"},
    {TWatermarkPosition::Center, "center"},
    {TWatermarkPosition::Right, "right"},
    {TWatermarkPosition::BottomLeft, "bottom-left"},
    {TWatermarkPosition::Bottom, "bottom"},
    {TWatermarkPosition::BottomRight, "bottom-right"},
}};

inline constexpr std::array<Choice<MetadataPolicy>, 3> kMetadataPolicies{{
    {MetadataPolicy::All, "all"},
    {MetadataPolicy::NoGps, "no-gps"},
    {MetadataPolicy::None, "none"},
}};

inline constexpr std::array<Choice<HdrMode>, 2> kHdrModes{{
    {HdrMode::Keep, "keep"},
    {HdrMode::Drop, "drop"},
}};

// An on/off option: the name the command line takes.
struct Flag {
  std::string_view cliName;
};

inline constexpr Flag kShrinkOnlyFlag{"shrink-only"};
inline constexpr Flag kAutoOrientFlag{"auto-orient"};
inline constexpr Flag kOpaqueFlag{"opaque"};
inline constexpr Flag kKeepDatesFlag{"keep-dates"};
inline constexpr Flag kJpegOptimizeFlag{"optimize"};
inline constexpr Flag kJpegProgressiveFlag{"progressive"};

inline constexpr Flag kJxlLosslessJpegFlag{"jxl-lossless-jpeg"};
// Of the run, not the job: a job file never carries leave to replace files.
inline constexpr Flag kOverwriteFlag{"overwrite"};
inline constexpr Flag kFastShrinkFlag{"fast-shrink"};

// The choice of that value, or of that command-line name.
template <typename Choices, typename Value>
constexpr const auto& ChoiceOf(const Choices& choices, Value value) {
  for (const auto& choice : choices)
    if (choice.value == value) return choice;
  return *std::begin(choices);  // every value of the enums is listed
}
template <typename Choices>
constexpr auto ChoiceNamed(const Choices& choices, std::string_view cliName)
    -> std::optional<decltype(std::begin(choices)->value)> {
  for (const auto& choice : choices)
    if (choice.cliName == cliName) return choice.value;
  return std::nullopt;
}

// A number option's range; values go in steps of `step` from `min`.
template <typename Number>
struct NumberRange {
  std::string_view what;  // for messages: "JPEG quality"
  Number min;
  Number max;
  Number step = 1;

  bool Contains(Number value) const;
};

inline constexpr NumberRange<int> kJpegQualityRange{"JPEG quality", 10, 100};
inline constexpr NumberRange<int> kManualWidthRange{"Manual width", 1, 99999999};
// One digit fewer than the width, as the window's field has always had it.
inline constexpr NumberRange<int> kManualHeightRange{"Manual height", 1, 9999999};
inline constexpr NumberRange<double> kPercentRange{"Percent", 1, 65535, 0.5};
inline constexpr NumberRange<int> kAALevelRange{"Anti-aliasing level", 1, 100};
// 0 in the job means no sepia.
inline constexpr NumberRange<int> kSepiaDepthRange{"Sepia depth", 1, 50};
inline constexpr NumberRange<int> kLightnessLevelRange{"Lightness level", 0, 255};
inline constexpr NumberRange<int> kColorLevelRange{"Colour level", 0, 100};
inline constexpr NumberRange<double> kRotateAngleRange{"Rotation angle", -360, 360, 0.5};
inline constexpr NumberRange<int> kWatermarkAlphaRange{"Watermark opacity", 0, 255};
inline constexpr NumberRange<std::uint64_t> kMaxPixelsRange{"Pixel limit", 1, kMaxRasterPixels};
// The run's memory limit in bytes (--memory-limit). Unset, a lone picture
// may take 1/kMemoryShareOfAvailable of the memory available at the start
// (kMemoryWhenUnknown when that cannot be read), and the pictures in hand
// together kMemoryPerCore for every core, or that share if it is smaller.
// A result's most bytes (--target-size), when the job sets one.
inline constexpr NumberRange<std::uint64_t> kTargetSizeRange{"Target file size", 1024,
                                                             std::uint64_t(1) << 40};
inline constexpr NumberRange<std::uint64_t> kMemoryLimitRange{
    "Memory limit", std::uint64_t(1) << 20, std::uint64_t(1) << 50};
inline constexpr std::uint64_t kMemoryShareOfAvailable = 2;
inline constexpr std::uint64_t kMemoryPerCore = std::uint64_t(256) << 20;
inline constexpr std::uint64_t kMemoryWhenUnknown = std::uint64_t(4) << 30;
// Pictures in hand at once, for every core, whatever the thread count: one
// being worked on and one being read or written.
inline constexpr std::uint64_t kPicturesInHandPerCore = 2;
// How many processes a list may be split between (--shard K/N).
inline constexpr NumberRange<int> kShardCountRange{"Shard count", 1, 1000000};

// The colours of the window's colour box, in its order: the sixteen
// standard colours, then the extended ones of the classic colour box. The
// command line takes them by `name`; the box shows `caption`.
struct NamedColor {
  std::string_view name;
  std::string_view caption;
  TColor color;
};
inline constexpr std::array<NamedColor, 20> kNamedColors{{
    {"black", "Black", RGBColor(0, 0, 0)},
    {"maroon", "Maroon", RGBColor(128, 0, 0)},
    {"green", "Green", RGBColor(0, 128, 0)},
    {"olive", "Olive", RGBColor(128, 128, 0)},
    {"navy", "Navy", RGBColor(0, 0, 128)},
    {"purple", "Purple", RGBColor(128, 0, 128)},
    {"teal", "Teal", RGBColor(0, 128, 128)},
    {"gray", "Gray", RGBColor(128, 128, 128)},
    {"silver", "Silver", RGBColor(192, 192, 192)},
    {"red", "Red", RGBColor(255, 0, 0)},
    {"lime", "Lime", RGBColor(0, 255, 0)},
    {"yellow", "Yellow", RGBColor(255, 255, 0)},
    {"blue", "Blue", RGBColor(0, 0, 255)},
    {"fuchsia", "Fuchsia", RGBColor(255, 0, 255)},
    {"aqua", "Aqua", RGBColor(0, 255, 255)},
    {"white", "White", RGBColor(255, 255, 255)},
    {"moneygreen", "Money Green", RGBColor(192, 220, 192)},
    {"skyblue", "Sky Blue", RGBColor(166, 202, 240)},
    {"cream", "Cream", RGBColor(255, 251, 240)},
    {"medgray", "Medium Gray", RGBColor(160, 160, 164)},
}};

}  // namespace brisklume
