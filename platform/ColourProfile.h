// Colour profiles on Little CMS: which profiles a raster can carry, and
// turning a picture into sRGB for formats that hold no profile.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

// An RGB colour space given by numbers instead of a profile, as a HEIF's
// nclx colour box gives it: the CIE xy chromaticities of its primaries and
// white point, and its transfer characteristic by its ITU-T H.273 code.
struct ColourPrimaries {
  double redX, redY, greenX, greenY, blueX, blueY, whiteX, whiteY;
};

// An ICC profile that says the same: the primaries as its colorants and the
// transfer as its tone curves, described as `description`. Empty for a
// transfer no tone curve of a profile can state (PQ and HLG, which are HDR
// signals, and the logarithmic ones) or for primaries Little CMS refuses.
std::vector<std::uint8_t> RgbProfileOf(const ColourPrimaries& primaries, int transfer,
                                       const std::string& description);

}  // namespace brisklume
