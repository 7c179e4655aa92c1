/*
 * Works out the pixel sizes a job's resize and rotation options give a source. A preset string is
 * parsed into two integers, DestinationSize turns the resize mode and aspect rule into a target
 * size checked against ShrinkOnly and the pixel limit, and ResultSize adds the rotation's turned
 * size, answering every failure with nullopt.
 */
#include "core/PictureSize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "imaging/Rotate.h"

namespace brisklume {

namespace {

// Round to nearest, ties to even, in extended precision.
int RoundExtended(long double value) {
  const long double rounded = std::nearbyint(value);
  // The negated test also rejects NaN, which compares false both ways, and infinities from a huge
  // percent.
  if (!(rounded >= INT32_MIN && rounded <= INT32_MAX))
    throw std::overflow_error("Destination size out of range");
  return int(rounded);
}

int ParseDecimal(const std::string& text) {
  std::size_t used = 0;
  const int value = std::stoi(text, &used);
  // std::stoi stops at the first character that is not part of the number, so comparing `used`
  // with the length rejects trailing text such as "10px".
  if (used != text.size() || text.empty()) throw std::invalid_argument("not an integer");
  return value;
}

}  // namespace

PixelSize ParsePreset(const std::string& preset) {
  const std::size_t x = preset.find('x');
  if (x == std::string::npos) throw std::invalid_argument("Invalid preset size \"" + preset + "\"");
  // Any failure of either side, including std::out_of_range from too many digits, becomes the same
  // invalid_argument naming the whole preset.
  try {
    return {ParseDecimal(preset.substr(0, x)), ParseDecimal(preset.substr(x + 1))};
  } catch (const std::exception&) {
    throw std::invalid_argument("Invalid preset size \"" + preset + "\"");
  }
}

std::optional<PixelSize> DestinationSize(const TJobSettings& settings, int sw, int sh) {
  PixelSize size;
  switch (settings.resizetype) {
    case TResizeMode::Manual:
      size = {settings.NewWidth, settings.NewHeight};
      break;
    case TResizeMode::Percent: {
      const long double scale = (long double)settings.Percent / 100;
      // For example 4000 x 3000 at 33 percent gives 1320 x 990.
      size = {RoundExtended(sw * scale), RoundExtended(sh * scale)};
      break;
    }
    case TResizeMode::Preset: {
      const PixelSize preset = ParsePreset(settings.preset);
      const int longer = std::max(preset.width, preset.height);
      const int shorter = std::min(preset.width, preset.height);
      // The preset's long side goes along the picture's long side.
      size = sw > sh ? PixelSize{longer, shorter} : PixelSize{shorter, longer};
      break;
    }
    case TResizeMode::None:
      return std::nullopt;
  }
  // ByWidth recomputes the width from the height: height 600 on 4000 x 3000 gives width 800.
  if (settings.keepRation == TAspectRule::ByWidth)
    size.width = RoundExtended((long double)size.height / sh * sw);
  else if (settings.keepRation == TAspectRule::ByHeight)
    size.height = RoundExtended((long double)size.width / sw * sh);
  if (settings.ShrinkOnly && (size.width > sw || size.height > sh)) return std::nullopt;
  // A size with a side of 0 or less skips the limit check and is returned as it is; ResultSize
  // rejects it.
  if (size.width > 0 && size.height > 0 &&
      std::uint64_t(size.width) * std::uint64_t(size.height) > settings.MaxPixels)
    throw std::length_error("Resized picture too large: " + std::to_string(size.width) + "x" +
                            std::to_string(size.height) + " pixels");
  return size;
}

std::optional<PixelSize> ResultSize(const TJobSettings& settings, int sw, int sh) {
  PixelSize size{sw, sh};
  try {
    // A parse or limit failure gives nullopt, the same as an invalid size, instead of an
    // exception.
    if (const std::optional<PixelSize> resized = DestinationSize(settings, sw, sh)) size = *resized;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  if (settings.Rotate) {
    const auto turned = RotatedSize(size.width, size.height, settings.RotateAngle);
    if (!turned) return std::nullopt;
    size = {turned->first, turned->second};
  }
  return size;
}

bool HasFixedResultSize(const TJobSettings& settings) {
  return settings.resizetype == TResizeMode::Manual || settings.resizetype == TResizeMode::Preset;
}

}  // namespace brisklume
