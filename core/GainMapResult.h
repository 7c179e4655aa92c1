// A result's Ultra HDR gain map: the source's map made again through the
// geometry of the job's steps, the same whichever way its picture is made.
#pragma once

#include <cstdint>
#include <vector>

#include "core/PicturePlan.h"
#include "core/PictureSize.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

// The report's note when a source's map cannot be made again.
inline constexpr char kGainMapDamagedNote[] = "HDR gain map not kept: it is damaged";

// The source's Ultra HDR gain map through the geometry of every step, as
// a JPEG for the result: at the job's quality, as the picture it goes with,
// with its own hdrgm XMP as it was. `picture` is the source picture's stored
// size. Empty when the map is damaged or does not fit its picture (not a
// JPEG, past the pixel limit, larger than the picture, without its
// description, or a primary whose XMP gives no length to correct): the
// picture is kept without it.
std::vector<std::uint8_t> RemadeGainMap(const PicturePlan& plan, const PictureMetadata& source,
                                        PixelSize picture, GainMapGeometry geometry);

}  // namespace brisklume
