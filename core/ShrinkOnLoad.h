// Shrinking on load (--fast-shrink): a picture the job makes much smaller
// is decoded at a reduced size first, by its decoder's own means (a JPEG's
// reduced inverse DCT, WebP's scaled decode, a HEIF's embedded thumbnail),
// and then resampled exactly from there to the size the whole picture
// gives. The result is close to the exact one, not the same: the reduced
// picture keeps at least kShrinkOnLoadMargin times the result's size, so
// the resampler still does the last, careful part of the shrink.
#pragma once

#include <optional>

#include "core/PicturePlan.h"
#include "core/PictureSize.h"
#include "platform/Picture.h"

namespace brisklume {

// How many times larger than the result the reduced picture stays, on
// each side. Measured on camera photos made 320 px wide: a 1/4 decode
// three times the result's size comes to 37 dB of the exact result, a 1/2
// decode six times its size to 49 dB; libjpeg's time is mostly entropy
// decoding, so the larger reduced picture costs little.
inline constexpr int kShrinkOnLoadMargin = 4;

// Whether the job shrinks its pictures on load: it asks for it, it
// resizes, and every effect on the source gives the same picture, only
// smaller, from a smaller source (no neighbourhood filter).
bool ShrinksOnLoad(const PicturePlan& plan);

// The size of the result the job makes from a `width` x `height` source,
// when that shrinks it; empty when the job leaves it, grows it or refuses
// its size (the decoder decodes it whole and the exact way decides).
std::optional<PixelSize> ShrunkSize(const TJobSettings& job, int width, int height);

// The smallest size a reduced decode of a `width` x `height` source may
// give under the job: kShrinkOnLoadMargin times the result's on each side
// (but no larger than the source). Empty when the job does not shrink it.
std::optional<PixelSize> LeastReducedSize(const TJobSettings& job, int width, int height);

// The power of two (1, 2, 4 or 8) to divide a `width` x `height` JPEG by
// while decoding: the largest that keeps LeastReducedSize.
int ReductionDivisor(const TJobSettings& job, int width, int height);

// LeastReducedSize for a picture as stored: when the job turns pictures
// upright, whichever way its orientation may turn it.
ReducedSizeRule LeastStoredSize(const TJobSettings& job);

}  // namespace brisklume
