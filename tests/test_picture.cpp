/*
 * Tests for the platform layer. They cover picking a picture format from a file's extension or its
 * leading bytes, saving and loading pictures through files, and finding picture files under a
 * folder. They also cover sorting paths by locale, reading whole files, atomic writes that keep or
 * replace a target, removing temporaries of dead writers, and an exclusive lock file. Most tests
 * make their files in a test::TempDir and check one helper's output with another, for example
 * WriteFileAtomically and EncodePicture against LoadPicture.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/AtomicWrite.h"
#include "platform/Collation.h"
#include "platform/FileLock.h"
#include "platform/FileReading.h"
#include "platform/Folders.h"
#include "platform/Picture.h"
#include "platform/PictureError.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

// Extension matching ignores case: "JPEG" and "Jpg" both give Jpeg. Both heif and heic map to
// Heic, and both tif and tiff map to Tiff.
TEST(Picture, FormatChosenByExtensionWithoutRegardToCase) {
  EXPECT_EQ(FormatOfPath("/a/b.JPEG"), PictureFormat::Jpeg);
  EXPECT_EQ(FormatOfPath("/a/b.Jpg"), PictureFormat::Jpeg);
  EXPECT_EQ(FormatOfPath("/a/b.PNG"), PictureFormat::Png);
  EXPECT_EQ(FormatOfPath("b.Gif"), PictureFormat::Gif);
  EXPECT_EQ(FormatOfPath("b.bMp"), PictureFormat::Bmp);
  EXPECT_EQ(FormatOfPath("b.WebP"), PictureFormat::Webp);
  EXPECT_EQ(FormatOfPath("b.heif"), PictureFormat::Heic);
  EXPECT_EQ(FormatOfPath("b.HEIC"), PictureFormat::Heic);
  EXPECT_EQ(FormatOfPath("b.avif"), PictureFormat::Avif);
  EXPECT_EQ(FormatOfPath("b.tif"), PictureFormat::Tiff);
  EXPECT_EQ(FormatOfPath("b.TIFF"), PictureFormat::Tiff);
  // The rejected paths are an unsupported extension, no extension, a picture extension that is not
  // the last one, and a picture extension on a parent folder rather than on the file. Each must
  // throw PictureError.
  for (const char* bad : {"/a/b.psd", "/a/b", "/a/b.jpg.txt", "/a.png/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(FormatOfPath(bad), PictureError);
  }
}

TEST(Picture, EveryFormatRoundTripsThroughFiles) {
  test::TempDir dir;
  const TBitmap original = test::MakePattern(12, 9);
  for (PictureFormat format :
       {PictureFormat::Bmp, PictureFormat::Png, PictureFormat::Gif, PictureFormat::Jpeg}) {
    // The name joins the enum's integer value with an extension taken from the vector by that same
    // value, so each format gets its own file and the extension's case varies. LoadPicture picks
    // the decoder from the content, so the check on loaded.format does not depend on which
    // extension is used.
    const fs::path path =
        dir / ("x" + std::to_string(int(format)) +
               std::vector<std::string>{".BMP", ".jpeg", ".Png", ".gif"}[int(format)]);
    WriteFileAtomically(path, EncodePicture(original, format, 90));
    const TPicture loaded = LoadPicture(path);
    EXPECT_EQ(loaded.format, format);
    EXPECT_EQ(loaded.bitmap.width(), 12);
    EXPECT_EQ(loaded.bitmap.height(), 9);
  }
}

TEST(Picture, SignaturesNameTheFormat) {
  using namespace std::literals;
  // The sv suffix makes each view as long as its whole literal, so embedded zero bytes belong to
  // the header instead of ending it. The last cases show that a container brand that is not a
  // picture, a RIFF that is not WEBP, a cut-short prefix and empty input all give nullopt rather
  // than an error.
  const std::pair<std::string_view, std::optional<PictureFormat>> cases[] = {
      {"\xFF\xD8\xFF\xE0"sv, PictureFormat::Jpeg},
      {"\x89PNG\r\n\x1A\n"sv, PictureFormat::Png},
      {"GIF89a"sv, PictureFormat::Gif},
      {"GIF87a"sv, PictureFormat::Gif},
      {"BM\x36\x00"sv, PictureFormat::Bmp},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "sv, PictureFormat::Webp},
      {"II*\0\x08\0\0\0"sv, PictureFormat::Tiff},
      {"MM\0*\0\0\0\x08"sv, PictureFormat::Tiff},
      {"\0\0\0\x18"
       "ftypheic\0\0\0\0"sv,
       PictureFormat::Heic},
      {"\0\0\0\x1C"
       "ftypmif1\0\0\0\0"sv,
       PictureFormat::Heic},
      {"\0\0\0\x1C"
       "ftypavif\0\0\0\0"sv,
       PictureFormat::Avif},
      {"\0\0\0\x1C"
       "ftypisom\0\0\0\0"sv,
       std::nullopt},  // a video
      {"RIFF\x10\x00\x00\x00WAVE"sv, std::nullopt},
      {"GIF8"sv, std::nullopt},
      {""sv, std::nullopt},
  };
  for (const auto& [head, format] : cases) {
    SCOPED_TRACE(std::string(head));
    // The bytes are viewed as unsigned, and the span length comes from head.size(), so zero bytes
    // inside a header are still passed on.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
    EXPECT_EQ(FormatOfContent({bytes, head.size()}), format);
  }
}

// Content decides the decoder, so PNG bytes under a .jpg name load as Png. The name only decides
// whether loading is tried at all.
TEST(Picture, ContentChoosesTheDecoderAndTheNameOnlyWhetherToTry) {
  test::TempDir dir;
  WriteFileAtomically(dir / "png.jpg",
                      EncodePicture(test::MakePattern(4, 3), PictureFormat::Png, 80));
  const TPicture png = LoadPicture(dir / "png.jpg");
  EXPECT_EQ(png.format, PictureFormat::Png);
  EXPECT_EQ(png.bitmap.width(), 4);
  // Without a known signature the name's decoder says what is wrong.
  test::WriteBytes(dir / "text.jpg", {'h', 'e', 'l', 'l', 'o'});
  try {
    LoadPicture(dir / "text.jpg");
    FAIL() << "decoded text";
  } catch (const PictureError& e) {
    // The text has no known signature, so the JPEG decoder chosen by the name fails, and its
    // message must say JPEG.
    EXPECT_NE(std::string(e.what()).find("JPEG"), std::string::npos) << e.what();
  }
  // A picture under a name that is not a picture's is not read.
  WriteFileAtomically(dir / "png.txt",
                      EncodePicture(test::MakePattern(4, 3), PictureFormat::Png, 80));
  // A .txt name is refused even though the bytes are a valid PNG.
  EXPECT_THROW(LoadPicture(dir / "png.txt"), PictureError);
  // A missing file fails while reading, as FileError, while a folder fails as PictureError.
  EXPECT_THROW(LoadPicture(dir / "absent.png"), FileError);
  EXPECT_THROW(LoadPicture(dir.path() / "."), PictureError);
}

// A hidden file (.g.png) is found, but a hidden folder (.hidden) is not entered. Non-picture
// extensions (.txt, .psd) are left out.
TEST(FileUtils, FindPicturesSearchesSubfoldersButNotHiddenOnes) {
  test::TempDir dir;
  fs::create_directories(dir / "sub/deeper");
  fs::create_directories(dir / ".hidden");
  for (const char* name : {"a.JPG", "b.jpeg", "c.bmp", "d.gif", "e.png", "f.txt", ".g.png",
                           "sub/h.png", "sub/deeper/i.Gif", ".hidden/j.png", "k.webp", "l.HEIC",
                           "m.heif", "n.avif", "o.tif", "p.tiff", "q.psd"})
    test::WriteBytes(dir / name, {'x'});
  // This link points back at the root. The expected list holds each file once, so FindPictures
  // must not walk through sub/loop into the root again.
  fs::create_directory_symlink(dir.path(), dir / "sub/loop");
  std::vector<std::string> found = FindPictures(dir.path());
  // The locale sort is called, but std::sort then reorders the relative names, so the comparison
  // does not depend on the locale's order.
  SortPathsByLocale(found);
  std::vector<std::string> names;
  for (const std::string& path : found) names.push_back(fs::relative(path, dir.path()).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".g.png", "a.JPG", "b.jpeg", "c.bmp", "d.gif", "e.png",
                                             "k.webp", "l.HEIC", "m.heif", "n.avif", "o.tif",
                                             "p.tiff", "sub/deeper/i.Gif", "sub/h.png"}));
  // A missing root throws rather than giving an empty list.
  EXPECT_THROW(FindPictures(dir / "nope"), FileError);
}

TEST(Collation, SortsByFullPathKeepingDuplicates) {
  // The list has an exact duplicate and two names that differ only in case. The size check shows
  // duplicates are kept, and "/o" sorting before every "/p" shows the whole path is compared.
  std::vector<std::string> paths = {"/p/b.jpg", "/p/a.png", "/p/B.jpg", "/p/a.png", "/o/z.gif"};
  SortPathsByLocale(paths);
  ASSERT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths[0], "/o/z.gif");
  EXPECT_EQ(paths[1], "/p/a.png");
  EXPECT_EQ(paths[2], "/p/a.png");
  // Case is told apart, lower before upper as locales order it.
  EXPECT_EQ(paths[3], "/p/b.jpg");
  EXPECT_EQ(paths[4], "/p/B.jpg");
}

// A file is read whole: one of the size it declares, an empty one, and one
// that declares none and has more (as the kernel's own files do, and a file
// that grew since it was looked at).
TEST(FileUtils, ReadFileBytesTakesTheWholeFile) {
  test::TempDir dir;
  // The size is not a round number, and byte i holds i*7 truncated to eight bits, so a short,
  // padded or shifted read shows up as a mismatch.
  std::vector<std::uint8_t> bytes(100003);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7);
  test::WriteBytes(dir / "some.bin", bytes);
  test::WriteBytes(dir / "none.bin", {});
  const FileBytes some = ReadFileBytes(dir / "some.bin");
  EXPECT_EQ(std::vector<std::uint8_t>(some.begin(), some.end()), bytes);
  EXPECT_TRUE(ReadFileBytes(dir / "none.bin").empty());
  // This file under /proc is read in the case where the declared size does not match the content.
  // The check that it starts with "Name:" and contains "VmRSS:" shows the content was read past
  // any declared size.
  const FileBytes status = ReadFileBytes("/proc/self/status");
  const std::string text(status.begin(), status.end());
  EXPECT_EQ(text.rfind("Name:", 0), 0u) << text.substr(0, 40);
  EXPECT_NE(text.find("VmRSS:"), std::string::npos);
}

TEST(FileUtils, AtomicWriteReplacesWholeFiles) {
  test::TempDir dir;
  const std::vector<std::uint8_t> first(1000, 1), second(10, 2);
  // The second write is 10 bytes after 1000, so an overwrite in place would leave a tail. The
  // equality check proves the whole file was replaced.
  WriteFileAtomically(dir / "f", first);
  WriteFileAtomically(dir / "f", second);
  EXPECT_EQ(test::ReadBytes(dir / "f"), second);
  // A missing parent folder is a FileError; folders are not created.
  EXPECT_THROW(WriteFileAtomically(dir / "no/such/folder/f", second), FileError);
}

// A write that must not replace takes the name only while it is free: a
// file there (a dangling link too) is kept and said, or replaced and said;
// nothing is left behind either way.
TEST(FileUtils, AtomicWriteOfANewFileTellsWhatWasThere) {
  test::TempDir dir;
  const std::vector<std::uint8_t> theirs{1, 2, 3}, ours{4, 5};
  // Keep returns false when the name was free and throws TargetExists when anything holds the
  // name. Replace returns true when it replaced something.
  EXPECT_FALSE(WriteNewFileAtomically(dir / "free", ours, std::nullopt, ExistingTarget::Keep));
  EXPECT_EQ(test::ReadBytes(dir / "free"), ours);

  test::WriteBytes(dir / "taken", theirs);
  fs::create_symlink(dir / "nowhere", dir / "link");
  for (const char* name : {"taken", "link"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(WriteNewFileAtomically(dir / name, ours, std::nullopt, ExistingTarget::Keep),
                 TargetExists);
  }
  EXPECT_EQ(test::ReadBytes(dir / "taken"), theirs);
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(WriteNewFileAtomically(dir / "taken", ours, std::nullopt, ExistingTarget::Replace));
  EXPECT_EQ(test::ReadBytes(dir / "taken"), ours);
  // Three entries remain (free, taken, link), so no temporary file was left by the refused or
  // replacing writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// Replacing another user's picture as root leaves it theirs, readable by
// them as before.
TEST(FileUtils, AtomicWriteKeepsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  test::TempDir dir;
  const fs::path file = dir / "theirs.jpg";
  test::WriteBytes(file, {1, 2, 3});
  // The file is given to another uid and gid than the root writer's, so keeping them shows the
  // owner is copied, not inherited from the writer.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  WriteFileAtomically(file, std::vector<std::uint8_t>{4, 5});
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  // The 07777 mask keeps the permission and setuid/setgid/sticky bits and drops the file-type bits
  // that st_mode also holds.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // A new file stays the writer's.
  WriteFileAtomically(dir / "new.jpg", std::vector<std::uint8_t>{1});
  ASSERT_EQ(::stat((dir / "new.jpg").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
}

TEST(FileUtils, StaleTemporariesOfGoneWritersAreRemoved) {
  test::TempDir dir;
  // The child exits at once and is reaped, which gives a pid that no longer runs. Temporaries
  // named with it count as stale.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  // The temporaries follow the pattern ".brisklume-<pid>-<suffix>.tmp". The one with this
  // process's pid belongs to a live writer and must stay.
  const std::string mine = ".brisklume-" + std::to_string(getpid()) + "-abcdefghij.tmp";
  const std::string stale = ".brisklume-" + std::to_string(gone) + "-abcdefghij.tmp";
  for (const std::string& name :
       {mine, stale, std::string(".brisklume-x.tmp"), std::string("photo.jpg")})
    test::WriteBytes(dir / name, {1});
  // The return value counts removed files: only the stale one. The name without a pid and the
  // ordinary photo are not touched.
  EXPECT_EQ(RemoveStaleTemporaries(dir.path()), 1);
  EXPECT_FALSE(fs::exists(dir / stale));
  for (const std::string& name : {mine, std::string(".brisklume-x.tmp"), std::string("photo.jpg")})
    EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST(FileUtils, LockFileIsExclusiveAndLeavesNothing) {
  test::TempDir dir;
  const fs::path target = dir / "album.zip";
  fs::path lockPath;
  {
    // A zero timeout still succeeds while nobody holds the lock. The lock file sits beside the
    // target, in the same folder.
    FileLock held(target, std::chrono::milliseconds(0));
    lockPath = held.lockPath();
    EXPECT_EQ(lockPath.parent_path(), dir.path());
    // The temporary FileLock waits up to 200 ms for the held lock and then throws FileBusy.
    EXPECT_THROW(FileLock(target, std::chrono::milliseconds(200)), FileBusy);
  }
  // Destroying the holder at the end of the block removes its lock file.
  EXPECT_FALSE(fs::exists(lockPath));
  // A lock file a killed run left behind is no obstacle.
  test::WriteBytes(lockPath, {});
  // The temporary lock is taken over a leftover empty file. It is destroyed at the end of this
  // statement, which is why the folder is empty on the next line.
  EXPECT_NO_THROW(FileLock(target, std::chrono::milliseconds(0)));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace brisklume
