// Turning a picture upright by the orientation its camera recorded.
#pragma once

#include "imaging/Operation.h"

namespace brisklume {

// An EXIF Orientation value: how the stored pixels must be turned and
// mirrored to be seen upright (1: as stored; 6: a quarter turn clockwise).
struct OrientationOptions {
  int orientation = 1;
};

// The picture as it is meant to be seen: pixels moved, never blended, so the
// result holds exactly the source's pixels. Values outside 1..8 leave it as
// it is. The pixel format and transparency settings are kept.
TBitmap Orient(const TBitmap& source, const OrientationOptions& options);

// Whether the orientation exchanges width and height (5 to 8).
bool SwapsSides(int orientation);

}  // namespace brisklume
