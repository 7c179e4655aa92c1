// The program's windows and the objects that live as long as they do, made
// in start-up order: the localizer first, then the main window, the resize
// progress window and the packing progress window.
#pragma once

#include <QStringList>

#include "ui/MainWindow.h"
#include "ui/uCompressProgress.h"
#include "ui/uFreeLocalizer.h"
#include "ui/uProgress.h"

namespace brisklume::ui {

// Application name, organisation and version, which QSettings and the
// windows use.
void SetApplicationNames();

class TApplicationWindows {
 public:
  explicit TApplicationWindows(const QStringList& arguments, TForm1Seams seams = {});

  TForm1& form() { return form_; }
  TfrmProgress& progress() { return progress_; }
  TfrmCompressProgress& compressProgress() { return compressProgress_; }
  TFreeLocalizer& localizer() { return localizer_; }

 private:
  TFreeLocalizer localizer_;
  TLocalizerInstallation installation_{&localizer_};
  TForm1 form_;
  TfrmProgress progress_;
  TfrmCompressProgress compressProgress_;
};

}  // namespace brisklume::ui
