// The everyday job, a JPEG resized into a JPEG (with effects that change
// each row on its own and the filter matrix at most), made from rows as they
// are decoded and encoded as they are made: a few rows of the source and of
// the result are held at a time, never either picture whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/JobSettings.h"
#include "core/SpareWorkers.h"
#include "platform/Picture.h"

namespace brisklume {

class ResampleScratch;

// Whether the job's pictures can go through as streams when they are JPEGs
// and their results are: the job resizes, with no effect but grayscale,
// mirroring, inverting, sepia and the filter matrix, no photo optimization,
// no watermark and no rotation.
bool StreamsJpegToJpeg(const TJobSettings& job, PictureFormat target);

struct StreamedResult {
  std::vector<std::uint8_t> encoded;
  int width = 0;
  int height = 0;
};

// The JPEG result of resizing the JPEG `file` under the job, the same bytes
// as decoding it whole, resampling and encoding would give, and failing as
// that would (a damaged file raises the decoder's error). Empty when this
// picture must go the whole way after all: its orientation turns it, its
// size is refused or it is not resized, or its file carries segments after
// its picture data that the result takes. A large picture borrows a spare
// worker, when there is one, to decode rows ahead of the resampler.
std::optional<StreamedResult> ResizeJpegAsStream(std::span<const std::uint8_t> file,
                                                 const TJobSettings& job,
                                                 ResampleScratch& scratch,
                                                 SpareWorkers* spare = nullptr);

}  // namespace brisklume
