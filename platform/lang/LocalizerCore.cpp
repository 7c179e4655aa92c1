/*
 * Resolves a language name to a file path, reads the file's bytes and runs the language-file
 * reader with Report as its report function, then takes over what was read. Report records each
 * problem and then, by the error-processing mode, does nothing more, calls the ShowReport hook or
 * throws. A throw passes out of Load after the partial content has been adopted.
 */
#include "platform/lang/LocalizerCore.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/lang/LanguageErrors.h"

namespace brisklume::ui {

namespace {

bool EndsWithIgnoringCase(std::u16string_view text, std::u16string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  const std::u16string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (lower(tail[i]) != lower(suffix[i])) return false;
  return true;
}

// The file's bytes; none when it cannot be read, which the reader reports as
// a file without a signature.
std::string ReadBytes(const std::u16string& path) {
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  if (!file) return {};
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::u16string TLocalizerCore::PathOf(std::u16string_view name) const {
  std::u16string path = languageDir_;
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path += u'/';
  path += name;
  // Example: directory "lang" and name "German" give "lang/German.lng"; "German.LNG" gets no
  // second extension.
  if (!EndsWithIgnoringCase(path, u".lng")) path += u".lng";
  return path;
}

bool TLocalizerCore::Load(const std::u16string& name) {
  resForms_.clear();
  const std::u16string path = PathOf(name);
  TLanguageFileContent content;
  // Whatever was read stays in force, also when a raised report ends the
  // reading: sections for windows created later, a completed table.
  const auto adopt = [&] {
    resForms_ = std::move(content.ResForms);
    if (content.ResStrings) resStrings_.Replace(std::move(*content.ResStrings));
  };
  try {
    ReadLanguageFile(
        ReadBytes(path), path, ansiCodePage_, [this](const std::u16string& text) { Report(text); },
        content);
  } catch (...) {
    // Adopted before rethrowing, so under Raise the sections read before the problem, and any
    // finished table, stay in force.
    adopt();
    throw;
  }
  adopt();
  // An incomplete read keeps the previous LanguageFile name even though its sections were
  // replaced.
  if (content.Complete) languageFile_ = name;
  return content.Complete;
}

const TResForm* TLocalizerCore::FindResForm(std::u16string_view className) const {
  for (const TResForm& form : resForms_)
    if (form.Name == className) return &form;
  return nullptr;
}

void TLocalizerCore::Report(const std::u16string& text) {
  // Recorded before dispatch, so a raised report is in Reports too; MessageBox without a
  // ShowReport hook only records.
  reports_.push_back(text);
  switch (errorProcessing_) {
    case TErrorProcessing::Silent:
      break;
    case TErrorProcessing::MessageBox:
      if (ShowReport) ShowReport(text);
      break;
    case TErrorProcessing::Raise:
      throw TLanguageFileError(text);
  }
}

}  // namespace brisklume::ui
