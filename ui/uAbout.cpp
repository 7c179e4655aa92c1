/*
 * Provides the program icon and the About dialog. The icon is assembled from compiled-in PNG
 * resources at six sizes. The dialog shows the logo, the enlarged product name, the version and a
 * home-page link. Clicking the link goes through a replaceable opener, which defaults to
 * QDesktopServices and can be swapped in through setUrlOpener.
 */
#include "ui/uAbout.h"

#include <QDesktopServices>
#include <QFont>

#include "ui/AppInfo.h"
#include "ui_uAbout.h"

// The icons live in a static library: their resources are only linked in
// when something names them.
static void InitIconResources() { Q_INIT_RESOURCE(icons); }

namespace brisklume::ui {

namespace {

constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};
constexpr int kLogoPixels = 96;

QString IconResource(int pixels) { return QStringLiteral(":/icons/brisklume-%1.png").arg(pixels); }

}  // namespace

QIcon ProgramIcon() {
  // Registers the icon resources once per process, before any resource is named.
  static const bool registered = (InitIconResources(), true);
  (void)registered;
  QIcon icon;
  // Each size gets its own picture, so Qt can choose the closest one for each use.
  for (const int pixels : kIconSizes) icon.addFile(IconResource(pixels), QSize(pixels, pixels));
  return icon;
}

// These flags give only a title bar and a close button, with no minimise or maximise.
TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TfrmAbout>()),
      openUrl_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
  ui_->setupUi(this);
  setModal(true);
  const QString product = QString::fromLatin1(kProductName);
  setWindowTitle(tr("About %1").arg(product));
  setWindowIcon(ProgramIcon());

  ui_->imgLogo->setPixmap(ProgramIcon().pixmap(kLogoPixels, kLogoPixels));
  ui_->lblProductName->setText(product);
  QFont title = ui_->lblProductName->font();
  title.setPointSizeF(title.pointSizeF() * 2.0);
  title.setBold(true);
  ui_->lblProductName->setFont(title);
  ui_->lblVersion->setText(tr("Version %1").arg(QString::fromLatin1(kVersionText)));
  QFont version = ui_->lblVersion->font();
  version.setPointSizeF(version.pointSizeF() * 1.15);
  ui_->lblVersion->setFont(version);

  const QString home = QString::fromLatin1(kHomePageUrl);
  QString shown = home;
  // The shown text drops the scheme and one trailing slash, while the link itself keeps the full
  // address.
  shown.remove(QStringLiteral("https://")).remove(QStringLiteral("http://"));
  if (shown.endsWith(QLatin1Char('/'))) shown.chop(1);
  ui_->lblHomePage->setText(
      QStringLiteral("<a href=\"%1\">%2</a>").arg(home.toHtmlEscaped(), shown.toHtmlEscaped()));
  ui_->lblHomePage->setToolTip(home);
  connect(ui_->lblHomePage, &QLabel::linkActivated, this,
          [this](const QString& link) { openUrl_(QUrl(link)); });

  ui_->btnClose->setFocus();
  // At least 440 pixels wide, with the height taken from the layout, and the size cannot be
  // changed.
  setFixedSize(sizeHint().expandedTo(QSize(440, 0)));
}

TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::setUrlOpener(UrlOpener opener) {
  // An empty opener is ignored, so the default one stays in place.
  if (opener) openUrl_ = std::move(opener);
}

}  // namespace brisklume::ui
