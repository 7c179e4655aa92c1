// The localizer's state apart from windows: the language file in force, its
// window sections, the message-string table, and how problems are reported.
// The window side (uFreeLocalizer) applies the sections to Qt windows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/lang/CodePage.h"
#include "platform/lang/LanguageFile.h"
#include "platform/lang/ResStringer.h"

namespace brisklume::ui {

// How problems in a language file are reported. Every report is also
// recorded (Reports()).
enum class TErrorProcessing {
  Silent = 0,
  MessageBox = 1,  // through the ShowReport hook
  Raise = 2,       // TLanguageFileError, which ends the operation at hand
};

class TLocalizerCore {
 public:
  explicit TLocalizerCore(int ansiCodePage = SystemAnsiCodePage()) : ansiCodePage_(ansiCodePage) {}

  // Folder put before the names given to Load; empty for full paths.
  const std::u16string& LanguageDir() const { return languageDir_; }
  void SetLanguageDir(std::u16string dir) { languageDir_ = std::move(dir); }

  // The name of the file last loaded completely; empty at first.
  const std::u16string& LanguageFile() const { return languageFile_; }

  // The file a name stands for: LanguageDir (with a separator) before it,
  // ".lng" after it unless it already ends so (in any case).
  std::u16string PathOf(std::u16string_view name) const;

  // Reads the language file `name`. The window sections read before are
  // dropped whatever happens; the message-string table is replaced only by
  // a section read to its end. True when the whole file was read; then it
  // becomes LanguageFile. Under TErrorProcessing::Raise the first problem
  // throws TLanguageFileError instead.
  bool Load(const std::u16string& name);

  // The window sections of the file last read, in file order.
  const std::vector<TResForm>& ResForms() const { return resForms_; }
  // The first section naming the class exactly (with case); null if none.
  const TResForm* FindResForm(std::u16string_view className) const;

  TResStringer& ResStrings() { return resStrings_; }
  const TResStringer& ResStrings() const { return resStrings_; }

  TErrorProcessing ErrorProcessing() const { return errorProcessing_; }
  void SetErrorProcessing(TErrorProcessing mode) { errorProcessing_ = mode; }
  // Shows a report in a message box (TErrorProcessing::MessageBox).
  std::function<void(const std::u16string&)> ShowReport;

  // Records the problem and reports it as ErrorProcessing says.
  void Report(const std::u16string& text);
  const std::vector<std::u16string>& Reports() const { return reports_; }
  void ClearReports() { reports_.clear(); }

  int AnsiCodePage() const { return ansiCodePage_; }

 private:
  const int ansiCodePage_;
  std::u16string languageDir_;
  std::u16string languageFile_;
  std::vector<TResForm> resForms_;
  TResStringer resStrings_;
  TErrorProcessing errorProcessing_ = TErrorProcessing::Silent;
  std::vector<std::u16string> reports_;
};

}  // namespace brisklume::ui
