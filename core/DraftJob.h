// A draft of a result: the job made on a copy of the picture scaled down
// for a quick first look. What the job draws at a size in pixels of its
// own (the watermark, text or picture) is scaled with the copy, so that the
// draft shows the result in proportion, only smaller.
#pragma once

#include "core/JobSettings.h"

namespace brisklume {

// The job to run on a copy of the source scaled by `scale` (0 < scale <= 1):
// a watermark becomes the picture it would be, scaled alike. Raises what
// rendering the watermark raises. The job must have been checked
// (CheckBatch), which decodes a watermark picture.
TJobSettings ScaledForDraft(const TJobSettings& settings, double scale);

}  // namespace brisklume
