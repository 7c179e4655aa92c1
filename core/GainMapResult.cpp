/*
 * Rebuilds a source's Ultra HDR gain map for a result, or gives an empty vector when the map
 * cannot be kept. The source XMP is tried on a copy only to learn whether it carries a gain-map
 * item length that can be set. The map is then decoded under the job's pixel limit, must be no
 * larger than the picture, and must carry a no-boost value and a Version.
 * PicturePlan::FollowGainMap applies the job's geometry to it, and it is encoded at the job's
 * quality with only its own XMP.
 */
#include "core/GainMapResult.h"

#include <exception>
#include <new>
#include <string>

#include "platform/GainMap.h"
#include "platform/JpegCodec.h"
#include "platform/Xmp.h"

namespace brisklume {

std::vector<std::uint8_t> RemadeGainMap(const PicturePlan& plan, const PictureMetadata& source,
                                        PixelSize picture, GainMapGeometry geometry) {
  std::string listing = source.xmp;
  if (source.gainMap.empty() || !SetGainMapItemLength(listing, 0)) return {};
  try {
    JpegPicture map = DecodeJpeg(source.gainMap, plan.job().MaxPixels);
    if (map.bitmap.width() > picture.width || map.bitmap.height() > picture.height) return {};
    const std::optional<std::uint8_t> noBoost = GainMapNoBoostValue(map.metadata.xmp);
    if (!noBoost || !XmpSimpleValue(map.metadata.xmp, kXmpGainMapNamespace, "Version")) return {};
    geometry.noBoost = *noBoost;
    plan.FollowGainMap(map.bitmap, geometry);
    PictureMetadata described;
    described.xmp = std::move(map.metadata.xmp);
    return EncodeJpeg(map.bitmap, plan.job().JpegQuality, described);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace brisklume
