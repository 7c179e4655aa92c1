// Whether a failure may pass by itself: a picture skipped (or a package not
// written) for such a reason may succeed when the run is tried again with
// nothing changed, so a scheduler can retry it instead of giving up.
#pragma once

#include <exception>

namespace brisklume {

// Transient: not enough memory (an allocation that failed, or the run's
// memory budget refusing a picture under limits taken from the memory free
// at the start), a disk or quota full, an input/output error, a lock held by
// another run. Everything else is for good: a damaged or refused picture, a
// result that would replace another file, a picture larger than the pixel
// limit or than a memory limit the user set, an unsupported format.
bool IsTransientFailure(const std::exception_ptr& failure);

// The errno values of system calls that may succeed when tried again later.
bool IsTransientSystemError(int error);

}  // namespace brisklume
