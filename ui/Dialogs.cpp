#include "Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace brisklume::ui {

namespace {
const QString kPictureFilters = QStringLiteral(
    "All (*.png *.gif *.jpg *.jpeg *.bmp);;"
    "PNG pictures (*.png);;GIF pictures (*.gif);;"
    "JPEG pictures (*.jpg *.jpeg);;Bitmaps (*.bmp)");
}

void TDialogs::ShowError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QApplication::applicationName(), text, QMessageBox::Ok);
}

bool TDialogs::Confirm(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, QApplication::applicationName(), text,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void TDialogs::ShowReport(QWidget* parent, const QString& title, const QString& text,
                          const QString& details) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  if (!details.isEmpty()) box.setDetailedText(details);
  box.exec();
}

QStringList TDialogs::ChoosePictureFiles(QWidget* parent, const QString& startFolder) {
  return QFileDialog::getOpenFileNames(parent, QString(), startFolder, kPictureFilters);
}

QString TDialogs::ChoosePictureFile(QWidget* parent, const QString& startFolder) {
  return QFileDialog::getOpenFileName(parent, QString(), startFolder, kPictureFilters);
}

QString TDialogs::ChooseFolder(QWidget* parent, const QString& title) {
  return QFileDialog::getExistingDirectory(parent, title, QDir::rootPath());
}

}  // namespace brisklume::ui
