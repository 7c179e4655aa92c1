// The modal dialogs the windows open: message boxes and file pickers. Windows
// reach them through this interface so that tests can answer them.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace brisklume::ui {

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // An error box with a single OK button.
  virtual void ShowError(QWidget* parent, const QString& text);
  // A question with Yes and No; true for Yes.
  virtual bool Confirm(QWidget* parent, const QString& text);
  // A question with Yes and No and a check box below it (`checkText`, e.g.
  // "Don't ask again"); true for Yes. `dontAskAgain` gets the check box's
  // state, whichever the answer.
  virtual bool ConfirmWithDontAsk(QWidget* parent, const QString& text, const QString& checkText,
                                  bool* dontAskAgain);
  // An information box listing details (for example skipped pictures).
  virtual void ShowReport(QWidget* parent, const QString& title, const QString& text,
                          const QString& details);
  // What a run did, with the reasons in `details` and, when `canOpenFolder`,
  // an "Open folder" button (`openFolderText`) beside OK; true when that
  // button was pressed.
  virtual bool ShowRunSummary(QWidget* parent, const QString& title, const QString& text,
                              const QString& details, const QString& openFolderText,
                              bool canOpenFolder);
  // One line of text, the field holding `start` at first; nothing when
  // cancelled.
  virtual std::optional<QString> AskText(QWidget* parent, const QString& caption,
                                         const QString& prompt, const QString& start);
  // A job file to read (an existing one) or to write; empty when cancelled.
  virtual QString ChooseJobFile(QWidget* parent, bool forSaving, const QString& start = {});
  // Existing picture files; empty when cancelled.
  virtual QStringList ChoosePictureFiles(QWidget* parent, const QString& startFolder = {});
  // An existing picture file; empty when cancelled.
  virtual QString ChoosePictureFile(QWidget* parent, const QString& startFolder = {});
  // An existing folder; empty when cancelled. Browsing starts in
  // `startFolder`, or at the top of the file system.
  virtual QString ChooseFolder(QWidget* parent, const QString& title,
                               const QString& startFolder = {});
};

}  // namespace brisklume::ui
