// Named filter matrices ("presets") kept in Filters.ini: saving the main
// window's grid under a name, and the manager window that lists, previews,
// edits, renames and deletes them. Every change is written to the file at once.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "core/FilterMatrixText.h"
#include "platform/Bitmap.h"

class QItemSelection;
class QTreeWidgetItem;
namespace Ui {
class TfrmFilterPresets;
}

namespace brisklume::ui {

class TDialogs;
class IniFile;

// The largest number that follows the name in a preset's section name.
inline constexpr std::uint32_t kMaxPresetNumber = 2147483646;

// A preset's section name: every UTF-16 code unit of `name` as upper-case
// hexadecimal with at least two digits, then `number` in decimal.
QString FilterPresetSection(const QString& name, std::uint32_t number);

// The user's Filters.ini in `configFolder`. When it does not exist yet, the
// shipped presets `dataFolder`/Filters.ini are copied there first, so that the
// user starts with them and never writes into the (read-only) program folder.
QString FiltersIniPathIn(const QString& configFolder, const QString& dataFolder);
// The same for UserConfigFolder() and DataFolder().
QString FiltersIniPath();

// Asks for a name (prefilled "New filter") and appends `grid` as a new preset
// under a fresh section. Cancelling or an empty name writes nothing. A file
// that cannot be written is reported through `dialogs`. True when saved.
bool SaveFilterPreset(QWidget* owner, const QString& iniPath, const TFilterGrid& grid,
                      TDialogs& dialogs);
// The same, reporting through the standard message boxes.
bool SaveFilterPreset(QWidget* owner, const QString& iniPath, const TFilterGrid& grid);

// The preset manager. Rows are the file's sections in file order; the grid
// shows the selected preset's matrix and the preview that matrix applied to a
// sample picture. Closing with OK or Cancel only decides whether the caller
// takes grid(); the file has been changed already.
class TfrmFilterPresets : public QDialog {
  Q_OBJECT
 public:
  TfrmFilterPresets(const QString& iniPath, TDialogs& dialogs, QWidget* owner);
  ~TfrmFilterPresets() override;

  // The manager's cells (empty when no preset was selected).
  TFilterGrid grid() const;

 private:
  void FormCreate();
  void lwFilterPresetsSelectItem(const QItemSelection& selected);
  void sgMatrixPreviewSetEditText();
  void lwFilterPresetsEdited(QTreeWidgetItem* item, int column);
  void btnEditNameClick();
  void btnDeleteClick();
  void lwFilterPresetsDblClick();

  int SelectedRow() const;
  void ShowPreview();  // the sample filtered with the grid
  void ShowWork();
  // Runs a file access; false after reporting its failure.
  template <class Access>
  bool Guarded(Access&& access);

  std::unique_ptr<::Ui::TfrmFilterPresets> ui_;
  std::unique_ptr<IniFile> ini_;
  TDialogs& dialogs_;
  QStringList sections_;  // the section of each list row
  TBitmap sample_;        // the unfiltered sample picture
  TBitmap work_;          // the filtered copy on show
};

}  // namespace brisklume::ui
