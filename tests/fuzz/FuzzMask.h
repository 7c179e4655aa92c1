// Output naming: the mask's placeholders expanded over fuzzed names.
// Input: four bytes of counter, then mask, target extension, output path and
// source name separated by NUL bytes (missing parts are empty).
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzFail.h"
#include "core/JobOptions.h"
#include "core/OutputNaming.h"
#include "platform/FileUtils.h"

namespace brisklume::fuzz {

// Exactly `parts` pieces: NUL bytes past the last split stay in the last piece.
inline std::vector<std::string> SplitAtNul(const std::uint8_t* data, std::size_t size,
                                           std::size_t parts) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && pieces.size() < parts)
      pieces.emplace_back();
    else
      pieces.back() += char(data[i]);
  }
  pieces.resize(parts);
  return pieces;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline void CheckMask(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  std::int32_t counter;
  std::memcpy(&counter, data, sizeof counter);
  const std::vector<std::string> parts = SplitAtNul(data + 4, size - 4, 4);
  const std::string& mask = parts[0];
  // The second part's first byte picks the output format.
  const TOutputFormat format = TOutputFormat(
      parts[1].empty() ? 0 : std::uint8_t(parts[1][0]) % OutputFormatChoices().size());
  const std::string& outputPath = parts[2];
  const std::string& source = parts[3];

  const std::string name = ExpandMask(mask, counter, format, outputPath, source);
  // Digits cannot join the '%' of a later placeholder, so the counter survives.
  if (Contains(LowerCase(mask), "%c") && !Contains(name, std::to_string(counter)))
    Fail("%c in the mask but no counter in the name");
  if (!Contains(mask, "%") && name != mask) Fail("a mask without placeholders changed");

  // The counter advances once per picture; the last value cannot advance.
  TJobSettings settings;
  settings.FileNameMask = mask;
  settings.TargetExt = format;
  NamingState naming("", counter == INT32_MAX ? counter - 1 : counter);
  const std::int32_t before = naming.counter;
  std::string path = outputPath;
  try {
    NameOutput(settings, naming, source, path);
  } catch (const FileError&) {
    // A name with a ".." part is refused and uses no number.
    if (naming.counter != before) Fail("a refused name advanced the counter");
    return;
  }
  if (naming.counter != before + 1) Fail("NameOutput did not advance the counter");
}

}  // namespace brisklume::fuzz
