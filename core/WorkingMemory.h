// How much memory a picture takes on its way through the pipeline, told
// from its header before it is decoded: what the run's memory budget
// admits pictures by.
#pragma once

#include <cstdint>
#include <optional>

#include "core/JobSettings.h"
#include "core/PicturePlan.h"
#include "platform/Picture.h"
#include "platform/PictureHeader.h"

namespace brisklume {

// A picture whose header cannot be read counts as this much until its
// decoder tells why it fails.
inline constexpr std::uint64_t kUnknownPictureMemory = std::uint64_t(64) << 20;

// What decoding the picture holds at its peak: the file's bytes its decoder
// is given, the raster and the decoder's own memory (PictureFormats.h).
std::uint64_t EstimateDecodingMemory(const PictureHeader& header, PictureFormat source);

// The most the picture holds at once under the job's plan, from decoding
// to its encoded bytes: the rasters alive together at each step (each
// step's own memory, PicturePlan.h), the decoder's and encoder's own
// memory, the file. An estimate on the safe side, not a
// measure. Raises what the pipeline would raise for the sizes (a result
// larger than the job's pixel limit). `resampleThreads`: the most threads
// its resample may run on, each with its own rows.
std::uint64_t EstimateWorkingMemory(const PicturePlan& plan, const PictureHeader& header,
                                    PictureFormat source, PictureFormat target,
                                    int resampleThreads = 1);

// The same for a JPEG made into `target` as a stream (StreamedResize.h):
// the file, the decoder's own memory, a window of rows and the result's
// bytes.
std::uint64_t EstimateStreamedMemory(const PicturePlan& plan, const PictureHeader& header,
                                     PictureFormat target);

}  // namespace brisklume
