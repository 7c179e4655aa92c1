/*
 * Decides whether a stored failure may pass if the run is retried unchanged: it rethrows the
 * failure and matches its type, and judges file and packing errors by their errno.
 */
#include "core/Transience.h"

#include <cerrno>
#include <new>

#include "core/MemoryBudget.h"
#include "output/Packing.h"
#include "platform/FileUtils.h"

namespace brisklume {

bool IsTransientSystemError(int error) {
  return error == ENOMEM || error == ENOSPC || error == EDQUOT || error == EIO;
}

bool IsTransientFailure(const std::exception_ptr& failure) {
  // Rethrowing a null exception_ptr is undefined, so no failure counts as not transient.
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const NotEnoughMemory& e) {
    return e.transient();
  } catch (const FileBusy&) {
    return true;
  } catch (const FileError& e) {
    return IsTransientSystemError(e.systemError());
  } catch (const PackError& e) {
    return IsTransientSystemError(e.systemError());
  } catch (...) {
    return false;
  }
}

}  // namespace brisklume
