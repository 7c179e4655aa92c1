/*
 * Splits '/'-separated paths into folder, name and extension, and builds each result's path from
 * its source. TargetPathOf swaps in the format's extension. NameOutput then moves the path into
 * the output folder and subfolder, replaces its file name with the expanded mask, and advances the
 * worker's counter. A name with a ".." part, or an output folder that has vanished, raises
 * FileError.
 */
#include "core/OutputNaming.h"

#include <algorithm>
#include <cctype>

#include "platform/Folders.h"

namespace brisklume {

namespace {

constexpr char kSeparator = '/';

// Index just past the last '/', or 0 when there is none: "a/b.jpg" gives 2.
std::size_t NameStart(const std::string& path) {
  const std::size_t slash = path.rfind(kSeparator);
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string WithoutDot(const std::string& extension) {
  return extension.empty() ? extension : extension.substr(1);
}

}  // namespace

std::string ExtractFilePath(const std::string& path) { return path.substr(0, NameStart(path)); }

std::string ExtractFileName(const std::string& path) { return path.substr(NameStart(path)); }

std::string ExtractFileExt(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  // A dot before the name start belongs to a folder, so "d.v/file" has no extension; a leading dot
  // counts, so ".hidden" is all extension.
  if (dot == std::string::npos || dot < NameStart(path)) return {};
  return path.substr(dot);
}

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::string ReplaceAllIgnoreCase(const std::string& text, const std::string& pattern,
                                 const std::string& replacement) {
  if (pattern.empty()) return text;
  // Lowering is byte by byte, so offsets found in the lowered copy index the original text.
  const std::string lowerText = LowerCase(text);
  const std::string lowerPattern = LowerCase(pattern);
  std::string result;
  std::size_t from = 0;
  for (std::size_t at; (at = lowerText.find(lowerPattern, from)) != std::string::npos;
       from = at + pattern.size()) {
    result.append(text, from, at - from);
    result += replacement;
  }
  result.append(text, from);
  return result;
}

bool HasParentStep(const std::string& path) {
  std::size_t start = 0;
  // Loops until start passes the end, so the part after a trailing '/' is checked too. "a/../b"
  // gives true; "a..b" and "..." give false.
  for (std::size_t end; start <= path.size(); start = end + 1) {
    end = std::min(path.find(kSeparator, start), path.size());
    if (path.compare(start, end - start, "..") == 0) return true;
  }
  return false;
}

void ApplyTargetExtension(TOutputFormat format, const std::string& source, std::string& outputPath,
                          std::string& extension) {
  if (format == TOutputFormat::SameAsOriginal) return;
  const std::string targetExt = ExtensionOf(format);
  // The cut length must be the source's extension's: "d/x.JPG" with ".jpg" and a format whose
  // ExtensionOf is "png" gives "d/x.png".
  outputPath = source.substr(0, source.size() - extension.size()) + "." + targetExt;
  extension = "." + targetExt;
}

TargetPath TargetPathOf(TOutputFormat format, const std::string& source) {
  TargetPath target{source, LowerCase(ExtractFileExt(source))};
  ApplyTargetExtension(format, source, target.path, target.extension);
  return target;
}

NamingState::NamingState(const std::string& outputFolder, int firstCounter)
    : folder(outputFolder), counter(firstCounter) {
  // An empty folder stays empty (next to the source); "out" becomes "out/".
  if (!folder.empty() && folder.back() != kSeparator) folder += kSeparator;
}

void ApplyOutputFolder(const std::string& folder, std::string& outputPath,
                       const std::string& subfolder) {
  if (folder.empty()) return;
  // A folder that went away during the run must not send the results next
  // to their sources, where they would replace the originals.
  if (!IsExistingFolder(folder))
    throw FileError("The output folder " + folder + " no longer exists");
  outputPath = folder + subfolder + ExtractFileName(outputPath);
}

std::string ExpandMask(const std::string& mask, int counter, TOutputFormat format,
                       const std::string& outputPath, const std::string& source) {
  const std::string sourceName = ExtractFileName(source);
  const std::string nameWithoutExt =
      sourceName.substr(0, sourceName.size() - ExtractFileExt(sourceName).size());
  // Example: mask "%n_%c.%te", counter 7, source "d/Photo.JPG" under SameAsOriginal gives
  // "%n_7.%te", then "%n_7.JPG" with P's case kept, then "Photo_7.JPG".
  const std::string targetText = format == TOutputFormat::SameAsOriginal
                                     ? WithoutDot(ExtractFileExt(outputPath))
                                     : ExtensionOf(format);

  std::string text = ReplaceAllIgnoreCase(mask, "%c", std::to_string(counter));
  text = ReplaceAllIgnoreCase(text, "%te", targetText);
  text = ReplaceAllIgnoreCase(text, "%n", nameWithoutExt);
  text = ReplaceAllIgnoreCase(text, "%oe", WithoutDot(ExtractFileExt(source)));
  return text;
}

void NameOutput(const TJobSettings& job, NamingState& state, const std::string& source,
                std::string& outputPath, const std::string& subfolder) {
  ApplyOutputFolder(state.folder, outputPath, subfolder);
  const std::string name =
      ExpandMask(job.FileNameMask, state.counter, job.TargetExt, outputPath, source);
  // A source's name can bring dots into the name: ".." must not lead out.
  if (HasParentStep(name)) throw FileError("The name " + name + " leads out of the output folder");
  // Only the file name is replaced, so a '/' in the mask adds folders beneath P's folder.
  outputPath = ExtractFilePath(outputPath) + name;
  // Reached only when every check passed; a throw leaves the counter for the next picture.
  ++state.counter;
}

}  // namespace brisklume
