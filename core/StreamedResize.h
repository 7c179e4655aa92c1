// The everyday jobs, a JPEG resized or converted into a JPEG or a PNG with
// the steps that go along with rows (the effects that change each row on
// its own, the filter matrix), made from rows as they are decoded and
// encoded as they are made: a few rows of the source and of the result are
// held at a time, never either picture whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/JobSettings.h"
#include "core/PicturePlan.h"
#include "core/SpareWorkers.h"
#include "platform/Picture.h"

namespace brisklume {

class ResampleScratch;

// Whether the job's JPEG pictures can go through as streams into `target`
// (JPEG or PNG): every step of its plan but turning upright and the resize
// goes along with rows (see PicturePlan.h). Resized or not.
bool StreamsFromJpeg(const PicturePlan& plan, PictureFormat target);

struct StreamedResult {
  std::vector<std::uint8_t> encoded;
  int width = 0;
  int height = 0;
  std::vector<std::string> notes;  // what the result could not keep (MetadataNotes)
};

// The `target` result of the JPEG `file` under the job, the same bytes as
// decoding it whole, making the result and encoding it would give, and
// failing as that would (a damaged file raises the decoder's error); a job
// that shrinks on load (core/ShrinkOnLoad.h) decodes it reduced, and its
// result has that result's size and metadata, close to its pixels. Empty
// when this picture must go the whole way after all: the job does not
// stream into `target`, the picture's orientation turns it, its size is
// refused or left as it is, or its file carries segments after its picture
// data that the result takes. A large picture borrows a spare worker, when
// there is one, to decode rows ahead and encode them behind.
std::optional<StreamedResult> MakeFromJpegAsStream(std::span<const std::uint8_t> file,
                                                   const PicturePlan& plan, PictureFormat target,
                                                   ResampleScratch& scratch,
                                                   SpareWorkers* spare = nullptr);

}  // namespace brisklume
