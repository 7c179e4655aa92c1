#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/OutputNaming.h"
#include "platform/FileError.h"

namespace brisklume {
namespace {

struct NamingCase {
  const char* source;
  TOutputFormat format;
  const char* mask;
  int counter;
  const char* expected;
};

// Output path of one picture that goes next to its source.
std::string OutputOf(const NamingCase& c) {
  TJobSettings settings = DefaultJobSettings();
  settings.TargetExt = c.format;
  settings.FileNameMask = c.mask;
  NamingState naming("", c.counter);
  std::string output = c.source;
  std::string extension = LowerCase(ExtractFileExt(c.source));
  ApplyTargetExtension(settings.TargetExt, c.source, output, extension);
  NameOutput(settings, naming, c.source, output);
  EXPECT_EQ(naming.counter, c.counter + 1);
  return output;
}

TEST(OutputNaming, MaskAndExtensionTable) {
  const NamingCase cases[] = {
      // Defaults replace the source with its processed self.
      {"/pics/Img.JPG", TOutputFormat::SameAsOriginal, "%n.%te", 0, "/pics/Img.JPG"},
      {"/pics/Img.JPG", TOutputFormat::Png, "%n.%te", 0, "/pics/Img.png"},
      {"/pics/Img.JPG", TOutputFormat::Png, "%n_%oe.%te", 0, "/pics/Img_JPG.png"},
      {"/pics/Img.JPG", TOutputFormat::SameAsOriginal, "Resized_%c.%te", 0, "/pics/Resized_0.JPG"},
      {"/pics/Img.JPG", TOutputFormat::SameAsOriginal, "Resized_%c.%te", 41,
       "/pics/Resized_41.JPG"},
      {"/pics/a.b.jpg", TOutputFormat::Bmp, "%n.%te", 0, "/pics/a.b.bmp"},
      // Placeholders in any case, any number of times.
      {"/pics/x.png", TOutputFormat::Gif, "%N-%C-%TE-%Oe-%n", 7, "/pics/x-7-gif-png-x"},
      // No %te, no dot: no extension, still encoded in the target format.
      {"/pics/x.png", TOutputFormat::Jpg, "%n", 0, "/pics/x"},
      // Text brought in by an earlier step: %oe in a name is expanded,
      // %c and %te in a name stay.
      {"/pics/a%oe.png", TOutputFormat::Jpg, "%n.%te", 0, "/pics/apng.jpg"},
      {"/pics/a%c%te.png", TOutputFormat::Jpg, "%n.%te", 3, "/pics/a%c%te.jpg"},
      // A source without extension.
      {"/pics/noext", TOutputFormat::Png, "%n.%te", 0, "/pics/noext.png"},
      {"/pics/noext", TOutputFormat::SameAsOriginal, "%n_%oe.%te", 0, "/pics/noext_."},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.mask);
    EXPECT_EQ(OutputOf(c), c.expected);
  }
}

TEST(OutputNaming, ReplaceIsOnePassWithoutRegardToCase) {
  EXPECT_EQ(ReplaceAllIgnoreCase("%C%c%cc", "%c", "%c1"), "%c1%c1%c1c");
  EXPECT_EQ(ReplaceAllIgnoreCase("abc", "", "x"), "abc");
}

TEST(OutputNaming, PathPiecesUseTheLastElement) {
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(ExtractFileExt("/a/c.tar.GZ"), ".GZ");
  EXPECT_EQ(ExtractFileName("/a/b/c.jpg"), "c.jpg");
  EXPECT_EQ(ExtractFilePath("/a/b/c.jpg"), "/a/b/");
  EXPECT_EQ(ExtractFilePath("c.jpg"), "");
}

TEST(OutputNaming, TargetFolderGetsItsSeparatorOnceAndMustExist) {
  test::TempDir dir;
  const TJobSettings settings = DefaultJobSettings();
  NamingState naming(dir.path().string(), 0);  // no trailing separator
  EXPECT_EQ(naming.folder, dir.path().string() + "/");
  std::string output = "/pics/a.jpg";
  NameOutput(settings, naming, "/pics/a.jpg", output);
  EXPECT_EQ(output, dir.path().string() + "/a.jpg");
  EXPECT_EQ(NamingState(naming.folder, 0).folder, naming.folder);

  // A folder that has gone: the picture fails rather than land next to its
  // source, where it would replace the original.
  NamingState gone((dir / "gone").string(), 0);
  output = "/pics/b.jpg";
  EXPECT_THROW(NameOutput(settings, gone, "/pics/b.jpg", output), FileError);
}

TEST(OutputNaming, ExpandedNameNeverLeadsOutOfTheFolder) {
  test::TempDir dir;
  TJobSettings settings = DefaultJobSettings();
  NamingState naming(dir.path().string(), 0);
  // "..jpg" has the name "." and the mask "%n." makes "..".
  for (const char* mask : {"%n.", "sub/%n./x.%te"}) {
    SCOPED_TRACE(mask);
    settings.FileNameMask = mask;
    std::string output = "/pics/..jpg";
    EXPECT_THROW(NameOutput(settings, naming, "/pics/..jpg", output), FileError);
  }
  settings.FileNameMask = "..%n.%te";  // dots inside a name are fine
  std::string output = "/pics/a.jpg";
  NameOutput(settings, naming, "/pics/a.jpg", output);
  EXPECT_EQ(output, dir.path().string() + "/..a.jpg");
}

TEST(OutputNaming, MaskWithFolderNamesASubfolder) {
  test::TempDir dir;
  TJobSettings settings = DefaultJobSettings();
  NamingState naming(dir.path().string(), 0);
  settings.FileNameMask = "sub/%n.%te";
  std::string output = "/pics/a.jpg";
  NameOutput(settings, naming, "/pics/a.jpg", output);
  EXPECT_EQ(output, dir.path().string() + "/sub/a.jpg");
}

}  // namespace
}  // namespace brisklume
