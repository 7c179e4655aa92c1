// Errors of the language-file reader. Their texts are UTF-16, like the
// language texts they quote; what() carries the same text in UTF-8.
#pragma once

#include <stdexcept>
#include <string>

namespace brisklume::ui {

class TTextError : public std::runtime_error {
 public:
  explicit TTextError(std::u16string text);
  const std::u16string& text() const { return text_; }

 private:
  std::u16string text_;
};

// A problem in a language file, raised because the localizer reports
// problems by raising (ErrorProcessing 2).
class TLanguageFileError : public TTextError {
 public:
  using TTextError::TTextError;
};

}  // namespace brisklume::ui
