/*
 * Reads a skip reason's text back into a kind and its parts, for reports. Each check matches the
 * exact shape of a reason written elsewhere, and some shapes are derived from the functions that
 * write them (FileNotMadeReason, FramesLostReason), so they follow their wording. Checks run in
 * order and the first match wins; anything unmatched is Other, with the whole reason kept.
 */
#include "core/SkipReason.h"

#include <string_view>

#include "core/MemoryBudget.h"
#include "core/OutputGuard.h"

namespace brisklume {

namespace {

bool StartsWith(std::string_view text, std::string_view start) {
  // substr clamps to the text, so a start longer than the text fails to match.
  return text.substr(0, start.size()) == start;
}
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The text between `start` and `end`, when the reason has that shape.
std::optional<std::string> Between(std::string_view text, std::string_view start,
                                   std::string_view end) {
  // The size check keeps start and end from overlapping: "abc" with start "ab" and end "bc" does
  // not match.
  if (text.size() < start.size() + end.size() || !StartsWith(text, start) || !EndsWith(text, end))
    return std::nullopt;
  return std::string(text.substr(start.size(), text.size() - start.size() - end.size()));
}

// What follows the first ": ", or nothing.
std::string AfterColon(std::string_view text) {
  const std::size_t colon = text.find(": ");
  // Two characters are skipped past ": "; without one, the result is empty.
  return colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 2));
}

}  // namespace

SkipReason ClassifySkipReason(PictureStatus status, const std::string& reason) {
  // These two statuses decide the kind without looking at the reason text.
  if (status == PictureStatus::NotDone) return {SkipKind::NotDone, {}};
  if (status == PictureStatus::Exists) return {SkipKind::Exists, {}};
  return ClassifySkipReason(reason);
}

SkipReason ClassifySkipReason(const std::string& reason) {
  const std::string_view text = reason;
  // The guard's reasons (OutputGuard.cpp).
  constexpr std::string_view kReplace = "would replace ";
  constexpr std::string_view kMaskHint = "; add %oe or %c to the mask";
  // Both guard reasons begin with "would replace " and end with the mask hint; only their middle
  // phrase tells them apart.
  if (auto file = Between(text, kReplace,
                          std::string(", another picture of this run") + std::string(kMaskHint)))
    return {SkipKind::ReplacesPicture, {*file}};
  if (auto both = Between(text, kReplace, std::string(" in this run") + std::string(kMaskHint))) {
    // rfind splits at the last occurrence, so a file name containing the phrase stays whole; 16 is
    // the length of ", the result of ".
    const std::size_t of = both->rfind(", the result of ");
    if (of != std::string::npos)
      return {SkipKind::ReplacesResult, {both->substr(0, of), both->substr(of + 16)}};
  }
  // The replacing rules' (OutputGuard.cpp, PicturePipeline.cpp).
  const std::string notMade = FileNotMadeReason("");
  // With an empty file name, the text after kReplace's length is exactly the ending that follows
  // the file.
  if (auto file = Between(text, kReplace, std::string_view(notMade).substr(kReplace.size())))
    return {SkipKind::FileNotMade, {*file}};
  const std::string framesLost = FramesLostReason(0);
  // The '0' marks where the count stands, so the text before and after it bound the count.
  const std::size_t count = framesLost.find('0');
  if (auto frames = Between(text, std::string_view(framesLost).substr(0, count),
                            std::string_view(framesLost).substr(count + 1)))
    return {SkipKind::FramesLost, {*frames}};
  if (text == kChangedReason) return {SkipKind::ChangedDuringRun, {}};
  // An empty start matches any text ending with kReadOnlyOriginalEnd.
  if (auto file = Between(text, "", kReadOnlyOriginalEnd)) return {SkipKind::ReadOnlyOriginal, {*file}};
  if (auto first = Between(text, "listed more than once (also as ", ")"))
    return {SkipKind::ListedTwice, {*first}};
  // The naming's (OutputNaming.cpp) and the memory budget's.
  if (auto folder = Between(text, "The output folder ", " no longer exists"))
    return {SkipKind::OutputFolderGone, {*folder}};
  // The bare reason has an empty detail; with ": " after it, the detail is what follows.
  if (text == kNotEnoughMemory) return {SkipKind::NotEnoughMemory, {std::string()}};
  if (StartsWith(text, std::string(kNotEnoughMemory) + ": "))
    return {SkipKind::NotEnoughMemory, {AfterColon(text)}};
  // The loaders', codecs' and files'.
  if (StartsWith(text, "Picture too large") || StartsWith(text, "Resized picture too large"))
    return {SkipKind::TooLarge, {AfterColon(text)}};
  if (text == "Unknown picture format" || StartsWith(text, "Unsupported picture type"))
    return {SkipKind::UnknownFormat, {}};
  // Write and read failures keep the whole reason as their detail.
  for (const std::string_view start :
       {"Cannot write ", "Cannot replace ", "Cannot create ", "Cannot use the folder "})
    if (StartsWith(text, start)) return {SkipKind::CannotWrite, {reason}};
  for (const std::string_view start : {"Cannot decode", "Cannot read", "Cannot open",
                                       "Not a regular file", "Not a JPEG file", "BMP: ", "GIF "})
    if (StartsWith(text, start)) return {SkipKind::CannotRead, {reason}};
  return {SkipKind::Other, {reason}};
}

}  // namespace brisklume
