/*
 * Implements TDialogs's message boxes and file pickers with Qt's standard QMessageBox and
 * QFileDialog, each blocking until the user answers. Boxes without a title argument take the
 * application's name as their caption. The two picture pickers share one filter string built from
 * the program's table of picture formats, so both offer the same file types.
 */
#include "ui/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "core/JobOptions.h"

namespace brisklume::ui {

namespace {

// "All (*.jpg *.jpeg …);;JPEG pictures (*.jpg *.jpeg);;…", from the format table.
QString PictureFilterText() {
  // `all` gathers every pattern for the combined entry, while `filters` gets one entry per format;
  // a format named "JPEG pictures" with extensions jpg and jpeg gives "JPEG pictures (*.jpg
  // *.jpeg)".
  QStringList all, filters;
  for (const PictureFileFilter& filter : PictureFileFilters()) {
    QStringList patterns;
    for (const std::string& extension : filter.extensions)
      patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    all << patterns;
    filters << QString::fromStdString(filter.name) + QStringLiteral(" (") +
                   patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  // Put first, the combined entry is the one the file dialog selects when it opens, so every known
  // format is visible at once.
  filters.prepend(QStringLiteral("All (") + all.join(QLatin1Char(' ')) + QLatin1Char(')'));
  // Qt's file dialogs take ";;" as the separator between filter entries.
  return filters.join(QStringLiteral(";;"));
}

}  // namespace

void TDialogs::ShowError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QApplication::applicationName(), text, QMessageBox::Ok);
}

bool TDialogs::Confirm(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, QApplication::applicationName(), text,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

bool TDialogs::ConfirmWithDontAsk(QWidget* parent, const QString& text, const QString& checkText,
                                  bool* dontAskAgain) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
                  QMessageBox::Yes | QMessageBox::No, parent);
  // No is the default, so pressing Enter does not agree by accident.
  box.setDefaultButton(QMessageBox::No);
  // The box owns the check box and deletes it with itself, so its state is read after exec() while
  // the box still exists.
  auto* check = new QCheckBox(checkText, &box);
  check->setObjectName(QStringLiteral("cbDontAskAgain"));
  box.setCheckBox(check);
  const bool yes = box.exec() == QMessageBox::Yes;
  // A null `dontAskAgain` is allowed when the caller only wants the answer.
  if (dontAskAgain) *dontAskAgain = check->isChecked();
  return yes;
}

void TDialogs::ShowReport(QWidget* parent, const QString& title, const QString& text,
                          const QString& details) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  if (!details.isEmpty()) box.setDetailedText(details);
  box.exec();
}

bool TDialogs::ShowRunSummary(QWidget* parent, const QString& title, const QString& text,
                              const QString& details, const QString& openFolderText,
                              bool canOpenFolder) {
  // The warning icon marks a run that has reasons to report; without details the box is plain
  // information.
  QMessageBox box(details.isEmpty() ? QMessageBox::Information : QMessageBox::Warning, title, text,
                  QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("RunSummary"));
  if (!details.isEmpty()) box.setDetailedText(details);
  // Stays null when the folder button is not offered, so the result below is false whatever was
  // pressed.
  QPushButton* openFolder = nullptr;
  if (canOpenFolder) {
    openFolder = box.addButton(openFolderText, QMessageBox::ActionRole);
    openFolder->setObjectName(QStringLiteral("btnOpenFolder"));
  }
  box.setDefaultButton(QMessageBox::Ok);
  // A short text would leave the box narrower than its row of buttons.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    int buttons = 0;
    for (const QAbstractButton* button : box.findChildren<QAbstractButton*>())
      buttons += button->sizeHint().width() + 12;
    grid->addItem(new QSpacerItem(buttons, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
  // clickedButton() is checked only after exec() returns; OK or closing the box gives false.
  return openFolder && box.clickedButton() == openFolder;
}

QStringList TDialogs::ChoosePictureFiles(QWidget* parent, const QString& startFolder) {
  return QFileDialog::getOpenFileNames(parent, QString(), startFolder, PictureFilterText());
}

QString TDialogs::ChoosePictureFile(QWidget* parent, const QString& startFolder) {
  return QFileDialog::getOpenFileName(parent, QString(), startFolder, PictureFilterText());
}

QString TDialogs::ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder) {
  // An empty `startFolder` begins browsing at QDir::rootPath(), which is "/" on Unix.
  return QFileDialog::getExistingDirectory(parent, title,
                                           startFolder.isEmpty() ? QDir::rootPath() : startFolder);
}

}  // namespace brisklume::ui
