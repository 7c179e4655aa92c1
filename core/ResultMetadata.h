// What a result keeps of its source's metadata: the job's policy applied,
// and what the processing made false corrected, so that nothing in the
// result claims what it no longer holds. The pipeline and the streamed way
// both take their result's metadata from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/JobSettings.h"
#include "platform/Picture.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

// What the result is, as far as its metadata could contradict it.
struct ResultFacts {
  int width = 0;  // of the result
  int height = 0;
  // The job turned the picture upright by its EXIF orientation (an
  // orientation of 1 included): its pixels are stored as shown.
  bool upright = false;
  // The result shows what its source showed, only scaled: nothing turned,
  // flipped, rotated, recoloured or drawn on. An EXIF thumbnail still
  // shows it then.
  bool looksAsSource = true;
  // The result holds an HDR gain map: the XMP that describes it (and the
  // container directory that lists it) stays; otherwise it goes.
  bool hasGainMap = false;
};

// Whether a result of the job shows what its source showed, `turned` by
// its orientation or not.
bool LooksAsSource(const TJobSettings& job, bool turned);

// The metadata a result carries: a colour profile only when it describes
// RGB pixels (a CMYK or grey one no longer does once the picture is
// decoded); under MetadataPolicy::None nothing else; under NoGps no EXIF
// GPS directory and no XMP exif:GPS* (IPTC's place names stay: people
// typed them); and then, wherever the EXIF or the XMP state them, the
// result's size, an orientation of 1 for an upright result, no thumbnail
// that no longer shows the result, and no gain map or motion photo the
// result does not hold. A JPEG's MPF index, which lists a gain map, is
// never carried.
PictureMetadata ResultMetadata(PictureMetadata source, const TJobSettings& job,
                               const ResultFacts& facts);

// The bytes of `metadata` a file of `format` holds: about what it adds to
// the file, whatever the picture's size.
std::uint64_t CarriedBytes(const PictureMetadata& metadata, PictureFormat format);

// Whether the metadata describes an Ultra HDR gain map (hdrgm XMP).
bool DescribesGainMap(const PictureMetadata& metadata);

// Why a result of the job in `target` cannot keep an Ultra HDR gain map:
// "--hdr drop", "PNG pictures do not hold one", or the first step that
// would make the map lie ("grayscale changes the picture's tones"). Empty
// when it can.
std::optional<std::string> WhyGainMapGoes(const TJobSettings& job, PictureFormat target);

// What the result could not keep of what its source carried, for the
// picture's report: "IPTC not kept: PNG results do not carry it".
std::vector<std::string> MetadataNotes(const PictureMetadata& source, const TJobSettings& job,
                                       PictureFormat target);

}  // namespace brisklume
