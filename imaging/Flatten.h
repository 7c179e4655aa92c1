// Transparency resolved against white, in the form of imaging/Operation.h,
// for a picture that goes where nothing shows through (a PDF page's JPEG).
#pragma once

#include "imaging/Operation.h"

namespace brisklume {

// Every pixel of a 32-bit picture composed over white by its alpha byte,
// round(c * a / 255 + (255 - a)), and made opaque (alpha 255). A 24-bit
// picture has nothing to resolve and comes back as it is.
TBitmap FlattenOntoWhite(TBitmap picture);

}  // namespace brisklume
