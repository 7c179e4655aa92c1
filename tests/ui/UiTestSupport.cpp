/*
 * Implements the shared UI test helpers: a settings location redirected to a temporary folder, a
 * gradient picture writer, and the ScriptedDialogs members that record each dialog's texts and
 * answer from the script.
 */
#include "UiTestSupport.h"

#include <QColor>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>

#include <stdexcept>

namespace brisklume::ui::test {

ScopedSettingsLocation::ScopedSettingsLocation() {
  if (!dir_.isValid()) throw std::runtime_error("cannot make a temporary folder");
  // Test mode points QStandardPaths at test locations, and the XDG variables put config and data
  // below the temporary folder.
  QStandardPaths::setTestModeEnabled(true);
  qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
  qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toLocal8Bit());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
}

void WriteTestPicture(const QString& path, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      image.setPixelColor(x, y,
                          QColor((x * 255) / qMax(1, size.width() - 1),
                                 (y * 255) / qMax(1, size.height() - 1), 128));
  if (!image.save(path)) throw std::runtime_error("cannot write " + path.toStdString());
}

bool ScriptedDialogs::Confirm(QWidget*, const QString& text) {
  questions << text;
  // Each call takes the next scripted answer; an empty script answers Yes.
  if (answers.empty()) return true;
  const bool answer = answers.front();
  answers.pop_front();
  return answer;
}

bool ScriptedDialogs::ConfirmWithDontAsk(QWidget* parent, const QString& text,
                                         const QString& checkText, bool* dontAskAgain) {
  checkBoxTexts << checkText;
  if (dontAskAgain) *dontAskAgain = tickCheckBox;
  // Delegating to Confirm also records the question and uses up an answer.
  return Confirm(parent, text);
}

void ScriptedDialogs::ShowReport(QWidget*, const QString& title, const QString& text,
                                 const QString& details) {
  reports << title + "\n" + text + "\n" + details;
}

bool ScriptedDialogs::ShowRunSummary(QWidget*, const QString& title, const QString& text,
                                     const QString& details, const QString& openFolderText,
                                     bool canOpenFolder) {
  summaries << title + "\n" + text + "\n" + details;
  if (canOpenFolder) summaryButtons << openFolderText;
  // True only when the button is offered and the script presses it.
  return canOpenFolder && openFolder;
}

}  // namespace brisklume::ui::test
