// The About window: the program's icon, name, version and home page.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QUrl>

#include <functional>
#include <memory>

namespace brisklume::ui {

namespace Ui {
class TfrmAbout;
}

class TfrmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAbout(QWidget* parent = nullptr);
  ~TfrmAbout() override;

  // What a click on the home-page link does; the default hands the address
  // to the desktop (QDesktopServices). Tests put a recorder here.
  using UrlOpener = std::function<void(const QUrl&)>;
  void setUrlOpener(UrlOpener opener);

 private:
  std::unique_ptr<Ui::TfrmAbout> ui_;
  UrlOpener openUrl_;
};

// The program's icon in every size shipped (16 to 256 pixels).
QIcon ProgramIcon();

}  // namespace brisklume::ui
