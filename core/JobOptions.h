// What each option of the job is called and which values it takes: the
// names the command line accepts and shows, the ranges every front end and
// the job's check hold to. The values at start are DefaultJobSettings()'s;
// the window's translated captions are in the language files, and the
// position of each of its choices is the enum's value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/JobSettings.h"

namespace brisklume {

// One value of a choice option: the name the command line takes, and the
// English caption the window shows for it.
template <typename Value>
struct Choice {
  Value value;
  std::string_view cliName;
  std::string_view caption;
};

inline constexpr std::array<Choice<TResizeMode>, 4> kResizeModes{{
    {TResizeMode::None, "none", "None"},
    {TResizeMode::Manual, "manual", "Manual"},
    {TResizeMode::Percent, "percent", "Percent"},
    {TResizeMode::Preset, "preset", "Preset"},
}};

inline constexpr std::array<Choice<TResizeMethod>, 7> kResizeMethods{{
    {TResizeMethod::Box, "box", "Box"},
    {TResizeMethod::Triangle, "triangle", "Triangle"},
    {TResizeMethod::Hermite, "hermite", "Hermite"},
    {TResizeMethod::Bell, "bell", "Bell"},
    {TResizeMethod::BSpline, "spline", "B-Spline"},
    {TResizeMethod::Lanczos3, "lanczos3", "Lanczos 3"},
    {TResizeMethod::Mitchell, "mitchell", "Mitchell"},
}};

inline constexpr std::array<Choice<TAspectRule>, 3> kAspectRules{{
    {TAspectRule::None, "none", "None"},
    {TAspectRule::ByWidth, "by-width", "By width"},
    {TAspectRule::ByHeight, "by-height", "By height"},
}};

inline constexpr std::array<Choice<TOutputFormat>, 9> kOutputFormats{{
    {TOutputFormat::SameAsOriginal, "same", "Same as original"},
    {TOutputFormat::Jpg, "jpg", "jpg"},
    {TOutputFormat::Bmp, "bmp", "bmp"},
    {TOutputFormat::Png, "png", "png"},
    {TOutputFormat::Gif, "gif", "gif"},
    {TOutputFormat::Webp, "webp", "webp"},
    {TOutputFormat::Avif, "avif", "avif"},
    {TOutputFormat::Heic, "heic", "heic"},
    {TOutputFormat::Tiff, "tiff", "tiff"},
}};

inline constexpr std::array<Choice<TWatermarkPosition>, 9> kWatermarkPositions{{
    {TWatermarkPosition::TopLeft, "top-left", "Top left"},
    {TWatermarkPosition::Top, "top", "Top"},
    {TWatermarkPosition::TopRight, "top-right", "Top right"},
    {TWatermarkPosition::Left, "left", "Left"},
    {TWatermarkPosition::Center, "center", "Center"},
    {TWatermarkPosition::Right, "right", "Right"},
    {TWatermarkPosition::BottomLeft, "bottom-left", "Bottom left"},
    {TWatermarkPosition::Bottom, "bottom", "Bottom"},
    {TWatermarkPosition::BottomRight, "bottom-right", "Bottom right"},
}};

inline constexpr std::array<Choice<MetadataPolicy>, 3> kMetadataPolicies{{
    {MetadataPolicy::All, "all", "Keep all"},
    {MetadataPolicy::NoGps, "no-gps", "Keep all but the location"},
    {MetadataPolicy::None, "none", "Only the colour profile"},
}};

// An on/off option: the name the command line takes, and the English
// caption the window shows for it.
struct Flag {
  std::string_view cliName;
  std::string_view caption;
};

inline constexpr Flag kShrinkOnlyFlag{"shrink-only", "Only shrink"};
inline constexpr Flag kAutoOrientFlag{"auto-orient", "Turn by camera orientation"};
inline constexpr Flag kOpaqueFlag{"opaque", "No transparent colour"};
inline constexpr Flag kKeepDatesFlag{"keep-dates", "Keep the files' dates"};

// The choice of that value, or of that command-line name.
template <typename Value, std::size_t N>
constexpr const Choice<Value>& ChoiceOf(const std::array<Choice<Value>, N>& choices, Value value) {
  for (const Choice<Value>& choice : choices)
    if (choice.value == value) return choice;
  return choices.front();  // every value of the enums is listed
}
template <typename Value, std::size_t N>
constexpr std::optional<Value> ChoiceNamed(const std::array<Choice<Value>, N>& choices,
                                           std::string_view cliName) {
  for (const Choice<Value>& choice : choices)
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

// The colours of the window's colour box, by the names the command line
// takes.
struct NamedColor {
  std::string_view name;
  TColor color;
};
inline constexpr std::array<NamedColor, 20> kNamedColors{{
    {"black", RGBColor(0, 0, 0)},
    {"maroon", RGBColor(128, 0, 0)},
    {"green", RGBColor(0, 128, 0)},
    {"olive", RGBColor(128, 128, 0)},
    {"navy", RGBColor(0, 0, 128)},
    {"purple", RGBColor(128, 0, 128)},
    {"teal", RGBColor(0, 128, 128)},
    {"gray", RGBColor(128, 128, 128)},
    {"silver", RGBColor(192, 192, 192)},
    {"red", RGBColor(255, 0, 0)},
    {"lime", RGBColor(0, 255, 0)},
    {"yellow", RGBColor(255, 255, 0)},
    {"blue", RGBColor(0, 0, 255)},
    {"fuchsia", RGBColor(255, 0, 255)},
    {"aqua", RGBColor(0, 255, 255)},
    {"white", RGBColor(255, 255, 255)},
    {"moneygreen", RGBColor(192, 220, 192)},
    {"skyblue", RGBColor(166, 202, 240)},
    {"cream", RGBColor(255, 251, 240)},
    {"medgray", RGBColor(160, 160, 164)},
}};

}  // namespace brisklume
