// The main window's helpers: raster <-> QImage conversion for the previews,
// where list entries come from, the archive name rule, and the watermark
// font dialog with its colour.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDialog>
#include <QLinearGradient>
#include <QPainter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "UiTestSupport.h"
#include "core/PicturePipeline.h"
#include "platform/Picture.h"
#include "ui/Controls.h"
#include "ui/ImageListDelegate.h"
#include "ui/JobForm.h"
#include "ui/PictureFileList.h"
#include "ui/PictureListModel.h"
#include "ui/QtBitmap.h"
#include "ui/uFontColorDialog.h"

using namespace brisklume;
using namespace brisklume::ui;
using brisklume::ui::test::WriteTestPicture;

namespace {

void Touch(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
}

// Answers the next modal dialog once it is up.
template <typename Answer>
void WhenModal(Answer answer) {
  // The zero-delay timer only fires once control is back in an event loop, so calling this just
  // before execute() lets the answer run inside the dialog's own modal loop; called after
  // execute(), it would fire too late.
  QTimer::singleShot(0, [answer] {
    // qobject_cast yields null when no modal widget is up or when it is not a QDialog, and the
    // whole test run then stops.
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) qFatal("no modal dialog");
    answer(dialog);
  });
}

}  // namespace

class MainWindowPartsTest : public QObject {
  Q_OBJECT

 private slots:
  // Pixel (1,0) is never set yet reads white, so a new TBitmap starts white here; a
  // default-constructed TBitmap gives a null QImage.
  void bitmapBecomesImage() {
    TBitmap bitmap(3, 2);
    bitmap.setPixel(0, 0, RGBColor(255, 0, 0));
    bitmap.setPixel(2, 1, RGBColor(10, 20, 30));
    const QImage image = ToQImage(bitmap);
    QCOMPARE(image.size(), QSize(3, 2));
    QVERIFY(!image.hasAlphaChannel());
    QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(image.pixel(2, 1), qRgb(10, 20, 30));
    QCOMPARE(image.pixel(1, 0), qRgb(255, 255, 255));
    QVERIFY(ToQImage(TBitmap()).isNull());
  }

  void alphaSurvivesBothWays() {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(1, 2, 3, 40));
    image.setPixel(1, 0, qRgba(200, 100, 50, 255));
    const TBitmap bitmap = ToBitmap(image);
    QCOMPARE(bitmap.pixelFormat(), pf32bit);
    QCOMPARE(bitmap.scanLine(0)[0], std::uint8_t(3));  // blue first
    // The alpha byte follows blue, green and red, so this buffer is laid out B, G, R, A.
    QCOMPARE(bitmap.scanLine(0)[3], std::uint8_t(40));
    const QImage back = ToQImage(bitmap);
    QCOMPARE(back.pixel(0, 0), qRgba(1, 2, 3, 40));
    QCOMPARE(back.pixel(1, 0), qRgba(200, 100, 50, 255));

    // A source without an alpha channel becomes a 24-bit bitmap rather than a 32-bit one.
    QImage opaque(1, 1, QImage::Format_RGB888);
    opaque.setPixel(0, 0, qRgb(9, 8, 7));
    const TBitmap plain = ToBitmap(opaque);
    QCOMPARE(plain.pixelFormat(), pf24bit);
    QCOMPARE(plain.pixel(0, 0), RGBColor(9, 8, 7));
  }

  // Only pixels equal to the key colour lose their alpha; (1,0) differs from green, so it stays
  // fully opaque with its colour intact.
  void transparentColourIsCleared() {
    TBitmap bitmap(2, 2);
    bitmap.fill(RGBColor(0, 255, 0));
    bitmap.setPixel(1, 0, RGBColor(1, 2, 3));
    const QImage image = ToTransparentQImage(bitmap, RGBColor(0, 255, 0));
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(0, 1)), 0);
    QCOMPARE(image.pixel(1, 0), qRgb(1, 2, 3));
  }

  // Red 0x12 ends up in the lowest byte of 0x563412 and blue 0x56 in the highest, so TColor stores
  // its channels as 0x00BBGGRR.
  void colours() {
    QCOMPARE(ToTColor(QColor(0x12, 0x34, 0x56)), TColor(0x563412));
    QCOMPARE(ToQColor(TColor(0x563412)), QColor(0x12, 0x34, 0x56));
  }

  // The expected rows show that the suffix match ignores case and looks only at the last suffix of
  // the last path part. A bare "jpg", an empty suffix after "a.", or a folder named *.jpg is never
  // a picture.
  void pictureNames_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("picture");
    for (const char* yes : {"a.jpg", "a.JPEG", "/x/b.Png", "c.gif", "d.BMP", "e.f.jpg", "g.webp",
                            "h.HEIC", "i.heif", "j.avif", "k.tif", "l.TIFF", "m.jxl"})
      QTest::newRow(yes) << yes << true;
    for (const char* no : {"a.psd", "jpg", "a.jpg.txt", "/x.jpg/readme", "", "a."})
      QTest::newRow(no) << no << false;
  }
  void pictureNames() {
    QFETCH(QString, path);
    QFETCH(bool, picture);
    QCOMPARE(IsPictureFileName(path), picture);
  }

  // The search goes into subfolders, skips non-pictures and returns names as spelled on disk. The
  // result is sorted because its order is not part of the check.
  void folderSearchKeepsTheSpelling() {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Mixed Case/Sub");
    Touch(dir.filePath("Mixed Case/Photo.JPG"));
    Touch(dir.filePath("Mixed Case/Sub/scan.Bmp"));
    Touch(dir.filePath("Mixed Case/Sub/notes.txt"));
    QStringList found = PicturesInFolder(dir.filePath("Mixed Case"));
    found.sort();
    QCOMPARE(found, (QStringList{dir.filePath("Mixed Case/Photo.JPG"),
                                 dir.filePath("Mixed Case/Sub/scan.Bmp")}));
    for (const QString& path : found) QVERIFY(QFile::exists(path));
    QVERIFY(PicturesInFolder(dir.filePath("missing")).isEmpty());
  }

  // Both the native path round trip and the folder search must keep every non-ASCII character.
  void nonAsciiPathsRoundTrip() {
    const QString path = QStringLiteral("/tmp/Фото/日本/café.jpg");
    QCOMPARE(FromNativePath(NativePath(path)), path);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Öl.png"));
    WriteTestPicture(file, QSize(2, 2));
    QCOMPARE(PicturesInFolder(dir.path()), QStringList{file});
  }

  // 10,000 entries: adding them, reading their columns on the list's own
  // thread and sorting by a column keep the event loop turning. The bound
  // is generous, for a loaded machine; the longest gap is printed.
  void tenThousandEntriesFillAndSortWithoutBlocking() {
    QTemporaryDir dir;
    const QStringList seeds = {dir.filePath("seed0.png"), dir.filePath("seed1.png"),
                               dir.filePath("seed2.png")};
    // The seeds are 10x10, 20x10 and 30x10, so sorting by dimensions puts a 30-wide picture first.
    for (int i = 0; i < 3; ++i) WriteTestPicture(seeds[i], QSize(10 + 10 * i, 10));
    QList<QByteArray> seedBytes;
    for (const QString& seed : seeds) {
      QFile file(seed);
      QVERIFY(file.open(QIODevice::ReadOnly));
      seedBytes << file.readAll();
    }
    QStringList paths;
    for (int i = 0; i < 10000; ++i) {
      // Zero-padding to five digits makes the file names sort in the same order as their numbers.
      paths << dir.filePath(QStringLiteral("p%1.png").arg(i, 5, 10, QLatin1Char('0')));
      QFile file(paths.back());
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(seedBytes[i % 3]);
    }
    PictureListModel model;
    QTableView view;
    view.setModel(&model);
    // The view is shown so that its painting pulls data() from the model on the GUI thread while
    // the model fills.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    // Each tick records the time since the previous one. With a 5 ms interval, a gap far above 5
    // ms means something held the event loop.
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longest = std::max(longest, clock.elapsed() - last);
      last = clock.elapsed();
    });
    clock.start();
    tick.start(5);
    // Add is queued rather than called directly, so its own running time falls between ticks and
    // counts as a gap.
    QTimer::singleShot(0, [&] { model.Add(paths); });
    // QTRY keeps the event loop turning while it waits up to 120 s for every row and every file
    // size to be known.
    QTRY_VERIFY_WITH_TIMEOUT(model.rowCount() == 10000 && model.unknownSizes() == 0, 120000);
    QTRY_VERIFY(model.facts(9999) != nullptr);
    QTimer::singleShot(0, [&] { model.sort(PictureListModel::kDimensions, Qt::DescendingOrder); });
    QTest::qWait(50);
    tick.stop();
    qInfo("longest event-loop gap: %lld ms", longest);
    // A gap of 250 ms or more fails the test, and the measured value is shown in the failure
    // message.
    QVERIFY2(longest < 250, qPrintable(QString::number(longest)));

    // Copy i uses seed i % 3. Of i = 0..9999, 3334 values give remainder 0 and 3333 each give 1
    // and 2, hence these weights.
    QCOMPARE(model.knownBytes(),
             std::uint64_t(QFileInfo(seeds[0]).size() * 3334 + QFileInfo(seeds[1]).size() * 3333 +
                           QFileInfo(seeds[2]).size() * 3333));
    // Descending by dimensions means widths never rise from one row to the next.
    for (int row = 1; row < model.rowCount(); ++row)
      QVERIFY(model.facts(row - 1)->width >= model.facts(row)->width);
    QCOMPARE(model.facts(0)->width, 30);
    QCOMPARE(model.data(model.index(0, PictureListModel::kDimensions)).toString(),
             QStringLiteral("30x10"));
  }

  // Duplicates stay in place; the sort never merges them.
  void sortingKeepsDuplicates() {
    const QStringList sorted = SortedPaths({"/b.jpg", "/a.jpg", "/b.jpg"});
    QCOMPARE(sorted, (QStringList{"/a.jpg", "/b.jpg", "/b.jpg"}));
  }

  // Only the text after the last dot of the last path part is replaced. With no such dot, the
  // extension is appended, so an empty path gives ".zip".
  void extensionReplacement_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("replaced") << "backup.rar"
                              << "backup.zip";
    QTest::newRow("appended") << "photos"
                              << "photos.zip";
    QTest::newRow("empty") << ""
                           << ".zip";
    QTest::newRow("last one only") << "a.tar.gz"
                                   << "a.tar.zip";
    QTest::newRow("folder dots ignored") << "/x.y/z"
                                         << "/x.y/z.zip";
    // A name that is only ".zip" comes back unchanged.
    QTest::newRow("hidden file") << "/x/.zip"
                                 << "/x/.zip";
  }
  void extensionReplacement() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(WithExtension(path, ".zip"), expected);
  }

  // The target size field reads sizes as the command line's --target-size
  // does (1K = 1024 bytes) and keeps to the sizes the run allows.
  void targetSizeField_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<qulonglong>("bytes");
    // 500K is 500 × 1024 = 512000 bytes, and 2M is 2 × 1048576 = 2097152 bytes.
    QTest::newRow("kilobytes") << "500K"
                               << "500K" << 512000ULL;
    QTest::newRow("megabytes, lower case, spaces") << " 2 m "
                                                   << "2M" << 2097152ULL;
    QTest::newRow("bytes alone") << "150000"
                                 << "150000" << 150000ULL;
    QTest::newRow("below the least: 1K") << "10"
                                         << "1K" << 1024ULL;
    QTest::newRow("zero") << "0K"
                          << "1K" << 1024ULL;
    // The largest size allowed is 1 << 40 bytes, shown as 1048576M. Anything above it is clamped
    // down, and anything below 1K is raised to 1K.
    QTest::newRow("above the most: 1 TB") << "9999999999999M"
                                          << "1048576M" << (1ULL << 40);
    // Text that is not a size, including empty text, falls back to 500K.
    QTest::newRow("not a size: the start value") << "big"
                                                 << "500K" << 512000ULL;
    QTest::newRow("empty: the start value") << ""
                                            << "500K" << 512000ULL;
  }
  void targetSizeField() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(qulonglong, bytes);
    // Normalizing trims the spaces, writes the unit in upper case and applies the clamping and
    // fallback shown in the data rows.
    QCOMPARE(NormalizedTargetSize(typed), shown);
    QCOMPARE(TargetSizeBytes(typed), bytes);
    // What a job file holds comes back as the same size.
    QCOMPARE(TargetSizeBytes(TargetSizeText(bytes)), bytes);
  }

  // A list thumbnail of a picture Qt does not read itself comes from a
  // reduced decode where the format has one: the same picture as the whole
  // decode gives, scaled alike.
  void thumbnailsShrinkOnLoad_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<QSize>("thumbnail");
    // Each stored size is fitted into 48x48 with its aspect kept: 2400x1200 becomes 48x24, 60x90
    // becomes 32x48 and 300x600 becomes 24x48.
    QTest::newRow("large WebP: reduced decode")
        << "large.webp" << QSize(2400, 1200) << QSize(48, 24);
    QTest::newRow("small WebP: whole") << "small.webp" << QSize(60, 90) << QSize(32, 48);
    QTest::newRow("TIFF: no reduced decode") << "tall.tiff" << QSize(300, 600) << QSize(24, 48);
  }
  void thumbnailsShrinkOnLoad() {
    QFETCH(QString, name);
    QFETCH(QSize, stored);
    QFETCH(QSize, thumbnail);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QImage picture(stored, QImage::Format_RGB32);
    QPainter painter(&picture);
    // A gradient gives every region a different colour, so shifted or badly scaled content shows
    // up in the pixel comparison, where one flat colour would match at any scale.
    QLinearGradient gradient(0, 0, stored.width(), stored.height());
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, QColor(250, 200, 40));
    painter.fillRect(picture.rect(), gradient);
    painter.end();
    const auto format = name.endsWith(".webp") ? PictureFormat::Webp : PictureFormat::Tiff;
    const std::vector<std::uint8_t> file = EncodePicture(ToBitmap(picture), format, 90);
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(reinterpret_cast<const char*>(file.data()), qint64(file.size()));
    out.close();

    // Both images are converted to RGB32 so that pixel() reads the two the same way.
    const QImage made = MakeThumbnail(path, 48).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(made.size(), thumbnail);
    // The reference is the full decode, scaled to fit 48x48 with smooth filtering.
    const QImage whole = ToQImage(LoadPictureAsShown(NativePath(path)))
                             .scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    double difference = 0;
    for (int y = 0; y < made.height(); ++y)
      for (int x = 0; x < made.width(); ++x) {
        const QRgb a = made.pixel(x, y), b = whole.pixel(x, y);
        difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                      std::abs(qBlue(a) - qBlue(b));
      }
    // The summed difference is divided by the number of channel samples, giving a mean per channel
    // on the 0-255 scale.
    difference /= 3.0 * made.width() * made.height();
    QVERIFY2(difference < 3, qPrintable(QString::number(difference)));
  }

  void fontDialogTakesFontAndColourOnOk() {
    TFontColorDialog dialog;
    // The expected default is shown by the comment on this line.
    QCOMPARE(dialog.toTFont(), TFont{});  // black Tahoma, 8 points
    // The font and colour are set on the QFontDialog and TColorBox found inside the shown dialog,
    // just as a user would pick them.
    WhenModal([](QDialog* shown) {
      QFont font("DejaVu Serif", 20);
      font.setItalic(true);
      font.setStrikeOut(true);
      shown->findChild<QFontDialog*>()->setCurrentFont(font);
      shown->findChild<TColorBox*>()->setSelectedColor(QColor(0, 128, 0));
      shown->accept();
    });
    // execute() returns true once the dialog is accepted.
    QVERIFY(dialog.execute());
    const TFont font = dialog.toTFont();
    QCOMPARE(font.name, std::string("DejaVu Serif"));
    QCOMPARE(font.size, 20);
    QVERIFY(font.italic);
    QVERIFY(font.strikeOut);
    QVERIFY(!font.bold);
    QCOMPARE(font.color, RGBColor(0, 128, 0));
  }

  // The colour set before execute() and the default font must both outlast a rejected dialog.
  void fontDialogKeepsTheOldChoiceOnCancel() {
    TFontColorDialog dialog;
    dialog.setColor(QColor(255, 0, 0));
    WhenModal([](QDialog* shown) {
      shown->findChild<QFontDialog*>()->setCurrentFont(QFont("DejaVu Serif", 30));
      shown->findChild<TColorBox*>()->setSelectedColor(QColor(0, 0, 255));
      shown->reject();
    });
    QVERIFY(!dialog.execute());
    QCOMPARE(dialog.toTFont().name, std::string("Tahoma"));
    QCOMPARE(dialog.toTFont().size, 8);
    QCOMPARE(dialog.color(), QColor(255, 0, 0));
  }

  void fontSetInPixelsBecomesPoints() {
    TFontColorDialog dialog;
    QFont font("DejaVu Sans");
    font.setPixelSize(16);
    dialog.setSelectedFont(font);
    // The expected 12 points is 16 × 72 / 96.
    QCOMPARE(dialog.toTFont().size, 12);
  }
};

// QTEST_MAIN runs every private slot as a test; each *_data slot supplies the rows for the slot of
// the same name.
QTEST_MAIN(MainWindowPartsTest)
#include "test_main_window_parts.moc"
