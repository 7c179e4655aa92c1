// Which failures may pass by themselves: the reasons a scheduler may retry a
// picture or a package for, told from those that will fail the same way again.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <new>

#include "TestSupport.h"
#include "core/MemoryBudget.h"
#include "core/OutputGuard.h"
#include "core/Transience.h"
#include "output/ZipPacker.h"
#include "platform/FileUtils.h"
#include "platform/Picture.h"
#include "platform/PngCodec.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The failure `make` raises (the real one wherever it is cheap to cause).
std::exception_ptr FailureOf(const std::function<void()>& make) {
  // Running the callable under catch-all turns whatever it throws into an exception_ptr, so
  // IsTransientFailure sees the same object a scheduler would catch.
  try {
    make();
  } catch (...) {
    return std::current_exception();
  }
  // A callable that does not throw is reported, and null is returned, which IsTransientFailure
  // classes as not transient.
  ADD_FAILURE() << "nothing failed";
  return nullptr;
}

TEST(Transience, OnlyFailuresThatMayPassByThemselvesAreTransient) {
  test::TempDir dir;
  // Ten bytes: the 8-byte PNG signature followed by two zero bytes, so loading it fails as a
  // damaged picture rather than a missing one.
  test::WriteBytes(dir / "damaged.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
  test::WriteBytes(dir / "a.png", EncodePng(test::MakePattern(8, 8)));
  fs::create_directory(dir / "empty");
  // This lock is held for the whole test, so the second FileLock on the same package, also given
  // 0ms, fails at once.
  const FileLock held(dir / "album.zip", 0ms);
  // One mebibyte, used to put the second budget case 1 MiB over its 64 MiB limit.
  constexpr std::uint64_t kMiB = 1 << 20;

  // Each case pairs a description, a way to raise a failure and the expected answer. The two
  // budget cases differ only in where their limit comes from, and only the one not set by the user
  // counts as transient.
  const struct {
    const char* failure;
    std::function<void()> make;
    bool transient;
  } cases[] = {
      {"an allocation that failed", [] { throw std::bad_alloc(); }, true},
      {"the budget, under limits from the memory free",
       [] { MemoryBudget(RunMemoryLimits(std::nullopt)).Acquire(UINT64_MAX); }, true},
      {"the budget, under the user's limit",
       [] { MemoryBudget(RunMemoryLimits(64 * kMiB)).Acquire(65 * kMiB); }, false},
      {"a package another run holds", [&] { FileLock(dir / "album.zip", 0ms); }, true},
      {"a full disk", [] { throw FileError("Cannot write x", ENOSPC); }, true},
      {"a full quota", [] { throw FileError("Cannot write x", EDQUOT); }, true},
      {"an input/output error", [] { throw FileError("Cannot read x", EIO); }, true},
      {"the system short of memory", [] { throw FileError("Cannot open x", ENOMEM); }, true},
      {"a package on a full disk", [] { throw PackError("Cannot write x.zip", ENOSPC); }, true},
      {"a folder that cannot be written", [] { throw FileError("Cannot write x", EACCES); }, false},
      {"a picture that is gone", [&] { ReadOnlyFile(dir / "gone.png"); }, false},
      {"a damaged picture", [&] { LoadPicture(dir / "damaged.png"); }, false},
      {"a picture over the pixel limit", [&] { LoadPicture(dir / "a.png", 10); }, false},
      {"a result that would replace another picture",
       [&] {
         // Both pictures are known to the guard as inputs, so claiming one against the other
         // throws.
         OutputGuard guard({(dir / "a.png").string(), (dir / "b.png").string()});
         guard.Claim((dir / "a.png").string(), (dir / "b.png").string());
       },
       false},
      {"nothing to pack", [&] { PackToZip(dir / "empty", (dir / "x.zip").string()); }, false},
      {"anything else", [] { throw std::runtime_error("Unknown error"); }, false},
  };
  // The description is printed with a failing check, so a wrong classification names its case.
  for (const auto& c : cases) {
    EXPECT_EQ(IsTransientFailure(FailureOf(c.make)), c.transient) << c.failure;
  }
  // An empty exception_ptr, meaning nothing failed, is never transient.
  EXPECT_FALSE(IsTransientFailure(nullptr));
}

}  // namespace
}  // namespace brisklume
