// Colour profiles on Little CMS: which profiles a raster can carry, and
// turning a picture into sRGB for formats that hold no profile.
#pragma once

#include <cstdint>
#include <span>

#include "platform/Bitmap.h"

namespace brisklume {

// The profile is whole (all the bytes its header declares are there, and
// Little CMS can read it) and its data colour space is RGB, the only one a
// raster's pixels can be in (a CMYK or grey profile does not describe them
// once decoded). Only such a profile goes with a picture into its result.
bool DescribesRgb(std::span<const std::uint8_t> icc);

// The profile is a variant of sRGB (by its description), so pictures in it
// need no conversion where sRGB is assumed.
bool IsSrgbProfile(std::span<const std::uint8_t> icc);

// The raster's colours, read as in the RGB profile `icc`, in sRGB
// (perceptual intent); alpha bytes are kept. Raises PictureError for a
// profile Little CMS cannot use.
TBitmap ConvertToSrgb(TBitmap bitmap, std::span<const std::uint8_t> icc);

}  // namespace brisklume
