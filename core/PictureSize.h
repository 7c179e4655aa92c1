// The sizes a job gives its pictures: the resize options' destination size
// and the size of the finished result.
#pragma once

#include <optional>
#include <string>

#include "core/JobSettings.h"

namespace brisklume {

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// "WxH" split at its first "x"; raises std::invalid_argument when either side
// is not a decimal integer.
PixelSize ParsePreset(const std::string& preset);

// Destination size for a source of sw x sh under the job's resize mode and
// aspect rule; nullopt when the mode is "no resizing", or when ShrinkOnly is
// on and either side would grow. Raises std::length_error for a size larger
// than the job's pixel limit.
std::optional<PixelSize> DestinationSize(const TJobSettings& settings, int sw, int sh);

// The size of the result made from a source of sw x sh: resized, then
// turned; nullopt when the options give no valid size.
std::optional<PixelSize> ResultSize(const TJobSettings& settings, int sw, int sh);

// Whether the result's size is fixed by the options (a manual or preset
// size), whatever the source's.
bool HasFixedResultSize(const TJobSettings& settings);

}  // namespace brisklume
