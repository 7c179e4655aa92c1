// Helpers the window tests share: a private settings location, temporary
// folders with pictures in them, and a dialog seam that answers by script.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>

#include "ui/Dialogs.h"

namespace brisklume::ui::test {

// Points QSettings (native and INI formats, user scope) and the standard
// locations at a fresh temporary folder for the life of the object, so that
// tests never see or change the user's own settings.
class ScopedSettingsLocation {
 public:
  ScopedSettingsLocation();
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
};

// The window's descendant of that type and object name; a missing one ends
// the test program with a message naming it.
template <typename T>
T* Child(const QObject& window, const char* name) {
  T* child = window.findChild<T*>(QString::fromLatin1(name));
  if (!child) qFatal("no %s named %s", T::staticMetaObject.className(), name);
  return child;
}

// Writes a picture of the given size (a gradient, so that resampling has
// something to do) in the format the extension names.
void WriteTestPicture(const QString& path, QSize size);

// Answers dialogs from a script and records what was asked.
class ScriptedDialogs : public TDialogs {
 public:
  QStringList errors;               // texts of error boxes shown
  QStringList questions;            // texts of questions asked, those with a check box too
  QStringList checkBoxTexts;        // texts of the check boxes below questions
  QStringList reports;              // texts of reports shown
  QStringList summaries;            // run summaries shown: title, text and details on lines
  QStringList summaryButtons;       // the "Open folder" text of each summary offering it
  bool openFolder = false;          // whether "Open folder" is pressed in a summary
  std::deque<bool> answers;         // answers to the next questions; Yes when empty
  bool tickCheckBox = false;        // the state a question's check box is left in
  QStringList filesToChoose;        // answer of the next picture-files dialog
  QString fileToChoose;             // answer of the next picture-file dialog
  QString folderToChoose;           // answer of the next folder dialog
  std::deque<QString> textsToGive;  // answers to the next text questions; Cancel when empty
  QString jobFileToChoose;          // answer of the next job-file dialog

  std::optional<QString> AskText(QWidget*, const QString&, const QString&,
                                 const QString&) override {
    if (textsToGive.empty()) return std::nullopt;
    const QString text = textsToGive.front();
    textsToGive.pop_front();
    return text;
  }
  QString ChooseJobFile(QWidget*, bool, const QString&) override { return jobFileToChoose; }

  void ShowError(QWidget*, const QString& text) override { errors << text; }
  bool Confirm(QWidget*, const QString& text) override;
  bool ConfirmWithDontAsk(QWidget*, const QString& text, const QString& checkText,
                          bool* dontAskAgain) override;
  void ShowReport(QWidget*, const QString& title, const QString& text,
                  const QString& details) override;
  bool ShowRunSummary(QWidget*, const QString& title, const QString& text, const QString& details,
                      const QString& openFolderText, bool canOpenFolder) override;
  QStringList startFolders;  // where each picture-files or folder dialog started
  QStringList ChoosePictureFiles(QWidget*, const QString& start) override {
    startFolders << start;
    return filesToChoose;
  }
  QString ChoosePictureFile(QWidget*, const QString&) override { return fileToChoose; }
  QString ChooseFolder(QWidget*, const QString&, const QString& start) override {
    startFolders << start;
    return folderToChoose;
  }
};

}  // namespace brisklume::ui::test
