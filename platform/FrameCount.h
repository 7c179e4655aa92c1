// How many frames or pages a picture file holds. The decoders take the
// first; a result made of it holds one, so what else the file held is lost
// wherever the result takes its place.
#pragma once

#include "platform/FileReading.h"
#include "platform/Picture.h"

namespace brisklume {

// Counting stops here: a file that claims more is not read on to its end.
inline constexpr int kFrameCountCap = 1000;

// The frames of an animated GIF (its images) or WebP (its ANMF frames), the
// pages of a TIFF (its directories), each counted by the format's own
// library up to kFrameCountCap; 1 for a still picture, any other format and
// a file whose structure cannot be walked (its decoder says what is wrong).
int CountFrames(const ReadOnlyFile& file, PictureFormat format);

}  // namespace brisklume
