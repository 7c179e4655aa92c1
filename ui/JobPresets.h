// Job presets: whole jobs saved under a name, as job files (core/JobFile.h)
// in the folder "Jobs" of the user's configuration folder, one file a
// preset named after it ("Web 1600 px.job"). The first time that folder is
// made, the starters shipped in the data folder's "Jobs" are copied into
// it, so that the user can change and delete them. The manager window
// lists them, takes one's options, renames, deletes, exports and imports.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "core/JobFile.h"

class QListWidget;
class QPushButton;

namespace brisklume::ui {

class TDialogs;

class JobPresetStore {
 public:
  // `folder` empty: "Jobs" in UserConfigFolder(); the starters come from
  // `startersFolder` (empty: "Jobs" in DataFolder()).
  explicit JobPresetStore(const QString& folder = {}, const QString& startersFolder = {});

  QString folder() const { return folder_; }
  // The presets' names, in the user's collation.
  QStringList names() const;
  QString fileOf(const QString& name) const;
  // Raise FileError or JobFileError, with what is wrong.
  JobDescription Read(const QString& name) const;
  void Write(const QString& name, const JobDescription& job) const;
  // False when the file could not be renamed or removed.
  bool Rename(const QString& name, const QString& newName) const;
  bool Remove(const QString& name) const;
  // A job file from elsewhere, read and written under its own name (which
  // is returned), and a preset written elsewhere.
  QString Import(const QString& file) const;
  void Export(const QString& name, const QString& file) const;

  // A name a preset can have: not empty, not beginning with a dot, with no
  // slash or control character, at most 100 characters.
  static bool IsValidName(const QString& name);

 private:
  QString folder_;
};

// The preset manager: the presets by name, with Load, Rename, Delete,
// Export and Import; closed with Load (the chosen preset's options are then
// taken) or Close.
class TfrmJobPresets : public QDialog {
  Q_OBJECT
 public:
  TfrmJobPresets(JobPresetStore& store, TDialogs& dialogs, QWidget* owner);
  // The preset chosen with Load; empty otherwise.
  QString chosen() const { return chosen_; }
  QString selected() const;

 public slots:
  void btnLoadClick();
  void btnRenameClick();
  void btnDeleteClick();
  void btnExportClick();
  void btnImportClick();

 private:
  void ShowNames(const QString& select = {});
  void UpdateButtons();

  JobPresetStore& store_;
  TDialogs& dialogs_;
  QListWidget* lwJobPresets;
  QPushButton* btnLoad;
  QPushButton* btnRename;
  QPushButton* btnDelete;
  QPushButton* btnExport;
  QPushButton* btnImport;
  QPushButton* btnClose;
  QString chosen_;
};

}  // namespace brisklume::ui
