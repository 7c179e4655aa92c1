/*
 * Builds the metadata a result carries from its source's, and the report lines for what it could
 * not keep. ResultMetadata moves the source's blocks into a new PictureMetadata, then CorrectExif
 * and CorrectXmp rewrite what the processing made false, with the main XMP packet and its
 * extension corrected alike. DescribesGainMap and WhyGainMapGoes decide whether a gain map's
 * description survives, and MetadataNotes combines that decision with the target format's gaps.
 * CarriedBytes counts only the blocks the target format can hold.
 */
#include "core/ResultMetadata.h"

#include <algorithm>
#include <cctype>

#include "core/PicturePlan.h"
#include "platform/ColourProfile.h"
#include "platform/Exif.h"
#include "platform/PictureFormats.h"
#include "platform/Xmp.h"

namespace brisklume {

namespace {

// What an XMP packet may claim of a picture that the result holds only when
// the source's pixels came with it: a gain map, and the items of a motion
// photo or of any other container the file was.
bool ClaimsWhatIsNotHeld(std::string_view ns, std::string_view name) {
  // The gain-map namespace is matched as a whole, so every hdrgm property goes, not only Version.
  return ns == kXmpGainMapNamespace || (ns == kXmpContainerNamespace && name == "Directory") ||
         (ns == kXmpGoogleCameraNamespace &&
          (name.starts_with("MotionPhoto") || name.starts_with("MicroVideo")));
}

void CorrectXmp(std::string& packet, const TJobSettings& job, const ResultFacts& facts) {
  // An empty packet stays empty: no properties are written into a source that had no XMP.
  if (packet.empty()) return;
  const bool noGps = job.Metadata == MetadataPolicy::NoGps;
  // One pass removes both kinds: exif:GPS* under NoGps, and, when the result holds no gain map,
  // the gain-map, container-directory and motion-photo properties.
  RemoveXmpProperties(packet, [&](std::string_view ns, std::string_view name) {
    return (noGps && ns == kXmpExifNamespace && name.starts_with("GPS")) ||
           (!facts.hasGainMap && ClaimsWhatIsNotHeld(ns, name));
  });
  // Only an upright result gets "1"; otherwise the packet's orientation is left as it is.
  if (facts.upright) SetXmpSimpleValue(packet, kXmpTiffNamespace, "Orientation", "1");
  // The exif and tiff size properties all get the result's size: a 4000x3000 source made 800x600
  // gets "800" and "600" in each.
  const std::string width = std::to_string(facts.width), height = std::to_string(facts.height);
  SetXmpSimpleValue(packet, kXmpExifNamespace, "PixelXDimension", width);
  SetXmpSimpleValue(packet, kXmpExifNamespace, "PixelYDimension", height);
  SetXmpSimpleValue(packet, kXmpTiffNamespace, "ImageWidth", width);
  SetXmpSimpleValue(packet, kXmpTiffNamespace, "ImageLength", height);
}

}  // namespace

bool DescribesGainMap(const PictureMetadata& metadata) {
  // A hdrgm Version in either the main packet or the extension counts.
  for (const std::string* packet : {&metadata.xmp, &metadata.xmpExtension})
    if (!packet->empty() && XmpSimpleValue(*packet, kXmpGainMapNamespace, "Version")) return true;
  return false;
}

std::optional<std::string> WhyGainMapGoes(const TJobSettings& job, PictureFormat target) {
  // The first reason that applies is returned, so "--hdr drop" is given even when the format could
  // not hold a map either.
  if (job.Hdr == HdrMode::Drop) return "--hdr drop";
  const PictureFormatInfo& held = InfoOf(target);
  if (!held.holdsGainMap) return std::string(held.filterName) + " do not hold one";
  // ResultMetadata returns before copying any XMP under None, so the map would be carried without
  // its description.
  if (job.Metadata == MetadataPolicy::None) return "--metadata none leaves out its description";
  return PicturePlan(job).GainMapDropReason();
}

bool LooksAsSource(const TJobSettings& job, bool turned) {
  // Any turn, flip, rotation, colour change, filter, antialiasing or watermark makes it false; a
  // SepiaDepth of zero or less counts as no sepia.
  return !turned && !job.Grayscale && !job.FlipVer && !job.FlipHor && !job.Invert &&
         !job.Antialiasing && job.SepiaDepth <= 0 && !job.ApplyFilter && !job.PhotoOptimization &&
         job.WatermarkType == TWatermarkKind::None && !job.Rotate;
}

PictureMetadata ResultMetadata(PictureMetadata source, const TJobSettings& job,
                               const ResultFacts& facts) {
  PictureMetadata result;
  // The colour profile is decided before the policy, so an RGB profile is kept even under None.
  if (DescribesRgb(source.icc)) result.icc = std::move(source.icc);
  // Under None, EXIF, XMP and IPTC are never copied, so none of the corrections below run.
  if (job.Metadata == MetadataPolicy::None) return result;
  result.exif = std::move(source.exif);
  result.xmp = std::move(source.xmp);
  result.xmpExtension = std::move(source.xmpExtension);
  result.iptc = std::move(source.iptc);

  ExifCorrections exif;
  exif.removeGps = job.Metadata == MetadataPolicy::NoGps;
  // The EXIF thumbnail shows the source, so it goes whenever the result no longer looks like it.
  exif.removeThumbnail = !facts.looksAsSource;
  exif.pixelSize = std::pair<std::uint32_t, std::uint32_t>(facts.width, facts.height);
  CorrectExif(result.exif, exif);
  // Set after CorrectExif, so the orientation is written into the EXIF as already corrected.
  if (facts.upright) SetExifOrientation(result.exif, 1);
  CorrectXmp(result.xmp, job, facts);
  CorrectXmp(result.xmpExtension, job, facts);
  return result;
}

std::uint64_t CarriedBytes(const PictureMetadata& metadata, PictureFormat format) {
  const PictureFormatInfo& held = InfoOf(format);
  // The XMP extension is counted with the main packet under the one holdsXmp flag.
  return (held.holdsIcc ? metadata.icc.size() : 0) + (held.holdsExif ? metadata.exif.size() : 0) +
         (held.holdsXmp ? metadata.xmp.size() + metadata.xmpExtension.size() : 0) +
         (held.holdsIptc ? metadata.iptc.size() : 0);
}

std::vector<std::string> MetadataNotes(const PictureMetadata& source, const TJobSettings& job,
                                       PictureFormat target) {
  std::vector<std::string> notes;
  const PictureFormatInfo& held = InfoOf(target);
  const std::string where = ": " + std::string(held.filterName) + " do not carry it";
  // Under None nothing was meant to be kept, so no format notes are given; only blocks the source
  // actually had get a note.
  if (job.Metadata != MetadataPolicy::None) {
    if (!source.exif.empty() && !held.holdsExif) notes.push_back("EXIF not kept" + where);
    if (!source.xmp.empty() && !held.holdsXmp) notes.push_back("XMP not kept" + where);
    if (!source.iptc.empty() && !held.holdsIptc) notes.push_back("IPTC not kept" + where);
  }
  // The gain-map note is given under every policy; under None, WhyGainMapGoes names that policy as
  // the reason.
  if (DescribesGainMap(source))
    if (const std::optional<std::string> why = WhyGainMapGoes(job, target))
      notes.push_back("HDR gain map not kept: " + *why);
  return notes;
}

}  // namespace brisklume
