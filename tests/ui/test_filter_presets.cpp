// Filter presets: the section names, saving under a name, the INI file that
// keeps sections in order, the name dialog, the preset manager and the
// shipped presets.
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "UiTestSupport.h"
#include "imaging/Effects.h"
#include "ui/AppPaths.h"
#include "ui/Controls.h"
#include "ui/IniFile.h"
#include "ui/MessageStrings.h"
#include "ui/uFilterPresets.h"
#include "ui/uInputQueryEx.h"

// Registering TFilterGrid with the meta-type system lets it serve as a QTest data column and be
// read with QFETCH.
Q_DECLARE_METATYPE(brisklume::TFilterGrid)

using namespace brisklume;
using namespace brisklume::ui;

namespace {

// This is the 3x3 sharpening kernel, row by row.
const TFilterGrid kSharpenGrid{"0", "-1", "0", "-1", "5", "-1", "0", "-1", "0"};
// This is its stored form: each cell is followed by ';', the last one included.
const QString kSharpenText = QStringLiteral("0;-1;0;-1;5;-1;0;-1;0;");

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  // A file that cannot be opened reads as an empty array, so a missing file compares equal to no
  // bytes.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // A failed QVERIFY here records the failure but only returns from this helper.
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Answers the next modal dialog as soon as it is shown.
void WhenModalShown(std::function<void(QWidget*)> answer) {
  // The dialog's exec() blocks the caller, so the answer has to come from a timer that fires
  // inside the dialog's own event loop. Call this before the code that opens the dialog.
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    // The timer stops at the first modal widget found, so each call answers exactly one dialog.
    poll->stop();
    poll->deleteLater();
    answer(modal);
  });
  poll->start();
}

// Types `text` into the name dialog and presses OK (or Cancel).
void AnswerNameDialog(const QString& text, bool confirm = true) {
  WhenModalShown([text, confirm](QWidget* dialog) {
    auto* edit = dialog->findChild<QLineEdit*>();
    edit->setText(text);
    // The dialog's buttons are found by their object names, btnOk and btnCancel.
    dialog->findChild<QPushButton*>(confirm ? "btnOk" : "btnCancel")->click();
  });
}

TBitmap ToBitmap(const QImage& image) {
  // BGR888 stores 3 bytes per pixel, matching the pf24bit rows filled below.
  const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
  TBitmap bitmap(bgr.width(), bgr.height(), pf24bit);
  for (int y = 0; y < bgr.height(); ++y)
    std::memcpy(bitmap.scanLine(y), bgr.constScanLine(y), std::size_t(bgr.width()) * 3);
  return bitmap;
}

QImage ToImage(const TBitmap& bitmap) {
  QImage image(bitmap.width(), bitmap.height(), QImage::Format_BGR888);
  for (int y = 0; y < bitmap.height(); ++y)
    std::memcpy(image.scanLine(y), bitmap.scanLine(y), std::size_t(bitmap.width()) * 3);
  // The result is converted to RGB32 so it compares equal to the preview pixmap, which shown()
  // converts the same way.
  return image.convertToFormat(QImage::Format_RGB32);
}

QImage SamplePicture() {
  // This is the compiled-in sample that initTestCase makes available.
  return QImage(QStringLiteral(":/presets/FilterPreviewSample.png"))
      .convertToFormat(QImage::Format_RGB32);
}

QImage Filtered(const QImage& picture, const TFilterGrid& grid) {
  // The grid is filtered as one matrix by the imaging library. The manager's preview must match
  // this result exactly.
  return ToImage(FilterWithMatrix(ToBitmap(picture), {GridToFilterMatrix(grid)}));
}

// Mean absolute difference of horizontally and vertically adjacent channel
// values: rises when a picture is sharpened, falls when it is blurred.
double Sharpness(const QImage& image) {
  double sum = 0;
  long count = 0;
  // The loops start at 1 so that every pixel visited has a left and an upper neighbour.
  for (int y = 1; y < image.height(); ++y)
    for (int x = 1; x < image.width(); ++x) {
      const QRgb at = image.pixel(x, y), left = image.pixel(x - 1, y), up = image.pixel(x, y - 1);
      using Channel = int (*)(QRgb);
      for (const Channel channel : {Channel(qRed), Channel(qGreen), Channel(qBlue)}) {
        sum += std::abs(channel(at) - channel(left)) + std::abs(channel(at) - channel(up));
        // Each pixel adds two differences for each of its three channels.
        count += 2;
      }
    }
  return sum / double(count);
}

double Brightness(const QImage& image) {
  double sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
  // This is the mean gray level. A filtered-to-sample ratio near 1 means the kernel keeps the
  // overall tone.
  return sum / double(image.width() * image.height());
}

// A gray square on a darker background: flat areas and four straight edges.
QImage SquarePicture() {
  QImage image(40, 40, QImage::Format_RGB32);
  image.fill(qRgb(60, 60, 60));
  // The light square covers x and y from 10 to 29. Pixel (20,20) is inside it, (3,3) is
  // background, and (10,20) and (29,20) lie on its left and right edges.
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x) image.setPixel(x, y, qRgb(160, 160, 160));
  return image;
}

// A Filters.ini in a temporary folder, and the manager open on it.
class ManagerFixture {
 public:
  explicit ManagerFixture(const QByteArray& ini) {
    path = dir.filePath("Filters.ini");
    // A null array writes no file, so the manager opens on a missing one. An empty but non-null
    // array would write an empty file.
    if (!ini.isNull()) WriteBytes(path, ini);
    form = std::make_unique<TfrmFilterPresets>(path, dialogs, nullptr);
    // The manager's widgets are reached by their object names, as the tests below expect them.
    list = form->findChild<QTreeWidget*>("lwFilterPresets");
    grid = form->findChild<TMatrixGrid*>("sgMatrixPreview");
    preview = form->findChild<QLabel*>("imgPreview");
    // The form is shown and exposed so that mouse clicks in select() reach the list.
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }
  QByteArray bytes() const { return ReadBytes(path); }
  QString stored(const QString& section, const QString& key) const {
    // Each call opens the file again, so it sees what is on disk now, not a cached copy.
    return IniFile(path).ReadString(section, key);
  }
  QStringList captions() const {
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
    return names;
  }
  void select(int row) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    // A real click runs the manager's selection handling exactly as a user's would.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    QVERIFY(item->isSelected());
  }
  // Converted to RGB32 so it can be compared with Filtered and SamplePicture.
  QImage shown() const { return preview->pixmap().toImage().convertToFormat(QImage::Format_RGB32); }

  // dir is declared first, so the folder exists before the constructor body builds the path inside
  // it.
  QTemporaryDir dir;
  QString path;
  // dialogs is declared before form, so it is built before the form that receives it and destroyed
  // after it.
  test::ScriptedDialogs dialogs;
  std::unique_ptr<TfrmFilterPresets> form;
  QTreeWidget* list = nullptr;
  TMatrixGrid* grid = nullptr;
  QLabel* preview = nullptr;
};

// File order is Zeta, Alpha, Mid, not alphabetical, so a listing in file order can be told apart
// from a sorted one. In turn they hold the sharpening kernel, a box blur and a 1-2-4 weighted
// blur.
const QByteArray kThreePresets =
    "[5A1]\nName=Zeta\nMatrix=0;-1;0;-1;5;-1;0;-1;0;\n\n"
    "[411]\nName=Alpha\nMatrix=1;1;1;1;1;1;1;1;1;\n\n"
    "[4D1]\nName=Mid\nMatrix=1;2;1;2;4;2;1;2;1;\n";

}  // namespace

class TestFilterPresets : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Registers the compiled-in resources so that ":/presets/..." paths resolve.
    Q_INIT_RESOURCE(presets);
    QVERIFY(!SamplePicture().isNull());
    // 185x164 is also the size the manager's preview label must have.
    QCOMPARE(SamplePicture().size(), QSize(185, 164));
  }

  // --- section names -------------------------------------------------------

  void sectionName_data() {
    // A section name is each UTF-16 unit of the name in uppercase hex, at least two digits,
    // followed by the decimal number. For example, é with 5 gives "E9" plus "5".
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("number");
    QTest::addColumn<QString>("section");
    QTest::newRow("Sharpen") << "Sharpen" << 42u << "5368617270656E42";
    // The "largest number" row ends in 2147483646, which is the value of kMaxPresetNumber used
    // here.
    QTest::newRow("largest number") << "A" << uint(kMaxPresetNumber) << "412147483646";
    // A tab is below 0x10 and is padded to "09".
    QTest::newRow("control char keeps two digits") << "\t" << 0u << "090";
    QTest::newRow("Latin-1 letter") << QString::fromUtf8("é") << 5u << "E95";
    // Ж is U+0416 and prints as three digits, "416", then "a" gives "61" and the number adds "1".
    QTest::newRow("three-digit unit") << QString::fromUtf8("Жa") << 1u << "416611";
    // € is U+20AC, four digits, then "7".
    QTest::newRow("four-digit unit") << QString::fromUtf8("€") << 7u << "20AC7";
    // A character outside the basic plane is two surrogate units, each printed separately.
    QTest::newRow("surrogate pair") << QString::fromUtf8("😀") << 3u << "D83DDE003";
  }
  void sectionName() {
    QFETCH(QString, name);
    QFETCH(uint, number);
    QFETCH(QString, section);
    QCOMPARE(FilterPresetSection(name, number), section);
  }

  // --- the INI file --------------------------------------------------------

  void iniKeepsFileOrderAndForeignLines() {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    // The file mixes a comment line, spaces around '=', CRLF endings and a section with no Name
    // key.
    WriteBytes(path, "; presets\n[Zed]\nName = Z \n\n[alpha]\r\nName=A\r\n[Mid]\nOther=1\n");
    IniFile ini(path);
    QCOMPARE(ini.ReadSections(), QStringList({"Zed", "alpha", "Mid"}));
    // Section and key lookups ignore case, and values are trimmed: " Z " reads as "Z".
    QCOMPARE(ini.ReadString("ZED", "name"), QString("Z"));
    // A missing key returns the given default.
    QCOMPARE(ini.ReadString("Mid", "Name", "none"), QString("none"));

    ini.WriteString("Zed", "Matrix", "1;2;");  // new key: end of its section, before the blank
    ini.WriteString("alpha", "Name", "B");     // changed in place
    ini.WriteString("New", "Name", "N");       // new section at the end
    // A rewrite keeps comment and untouched lines verbatim, including "Name = Z ", but writes
    // every line ending as LF. It also puts a blank line before an appended section.
    QCOMPARE(ReadBytes(path), QByteArray("; presets\n[Zed]\nName = Z \nMatrix=1;2;\n\n[alpha]\n"
                                         "Name=B\n[Mid]\nOther=1\n\n[New]\nName=N\n"));
    // Erasing removes the section header and its keys. The neighbouring sections stay readable.
    ini.EraseSection("alpha");
    QCOMPARE(ini.ReadSections(), QStringList({"Zed", "Mid", "New"}));
    QCOMPARE(ini.ReadString("Mid", "Other"), QString("1"));
  }

  void iniReadsUtf8AndTreatsMissingFileAsEmpty() {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    IniFile ini(path);
    // A missing file reads as having no sections.
    QVERIFY(ini.ReadSections().isEmpty());
    QCOMPARE(ini.ReadString("S", "Name", "fallback"), QString("fallback"));
    ini.EraseSection("S");
    // Erasing from a missing file does not create it.
    QVERIFY(!QFile::exists(path));  // nothing to erase, nothing written

    // The file starts with a UTF-8 byte-order mark. It must be skipped and the rest decoded as
    // UTF-8.
    WriteBytes(path, "\xEF\xBB\xBF[S]\nName=Fl\xC3\xBC\x67\x65l\n");
    QCOMPARE(ini.ReadString("S", "Name"), QString::fromUtf8("Flügel"));
  }

  void iniFailuresAreErrors() {
    QTemporaryDir dir;
    WriteBytes(dir.filePath("plain"), "x");
    // A path whose parent is a plain file cannot be written.
    IniFile beneathAFile(dir.filePath("plain/Filters.ini"));
    QVERIFY_THROWS_EXCEPTION(IniFileError, beneathAFile.WriteString("S", "Name", "x"));
    // A folder given as the file cannot be read.
    IniFile aFolder(dir.path());
    QVERIFY_THROWS_EXCEPTION(IniFileError, aFolder.ReadSections());
    IniFile fine(dir.filePath("a.ini"));
    // A value with a line break and a section name containing ']' would not survive a read back.
    // Both are refused with an error.
    QVERIFY_THROWS_EXCEPTION(IniFileError, fine.WriteString("S", "Name", "two\nlines"));
    QVERIFY_THROWS_EXCEPTION(IniFileError, fine.WriteString("S]x", "Name", "v"));
    // Both refused writes failed before anything reached the disk.
    QVERIFY(!QFile::exists(dir.filePath("a.ini")));
  }

  // --- the name dialog -----------------------------------------------------

  void mulDiv_data() {
    // MulDiv computes a * b / c, rounded to the nearest integer with halves going away from zero.
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("result");
    // 180 * 6 / 4 = 270 exactly.
    QTest::newRow("exact") << 180 << 6 << 4 << 270;
    QTest::newRow("rounds down") << 63 << 13 << 8 << 102;  // 102.375
    QTest::newRow("rounds up") << 19 << 13 << 8 << 31;     // 30.875
    // 38 * 5 / 4 = 47.5, which rounds to 48, and its negative to -48.
    QTest::newRow("half away from zero") << 38 << 5 << 4 << 48;
    QTest::newRow("negative half") << -38 << 5 << 4 << -48;
    // 2000000000 * 3 overflows 32 bits, so the product must be formed wider before dividing by 4.
    QTest::newRow("no 32-bit overflow") << 2000000000 << 3 << 4 << 1500000000;
    // A zero divisor returns -1 instead of dividing.
    QTest::newRow("zero divisor") << 1 << 1 << 0 << -1;
  }
  void mulDiv() {
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(int, result);
    QCOMPARE(MulDiv(a, b, c), result);
  }

  void inputQueryLayout() {
    // With an average character of 5x13, horizontal units scale by 5/4 and vertical units by 13/8,
    // each through MulDiv's rounding.
    const TInputQueryLayout layout = InputQueryLayout(QSize(5, 13));
    QCOMPARE(layout.client, QSize(225, 102));  // 180*5/4, 63*13/8 = 102.375
    QCOMPARE(layout.prompt, QPoint(10, 13));
    QCOMPARE(layout.edit, QPoint(10, 31));  // 19*13/8 = 30.875
    QCOMPARE(layout.editWidth, 205);
    QCOMPARE(layout.okButton,
             QRect(48, 67, 63, 23));  // 38*5/4 = 47.5; 50*5/4 = 62.5; 14*13/8 = 22.75
    QCOMPARE(layout.cancelButton, QRect(115, 67, 63, 23));
  }

  void averageCharSizeUsesTheLetters() {
    const QFontMetrics metrics(QApplication::font());
    const QSize size = AverageCharSize(metrics);
    // The height is the font's line height.
    QCOMPARE(size.height(), metrics.height());
    // The width is the advance of the 52 ASCII letters divided by 52, truncated by integer
    // division.
    QCOMPARE(
        size.width(),
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52);
  }

  void centredPosition_data() {
    QTest::addColumn<QRect>("owner");
    QTest::addColumn<QPoint>("position");
    const QRect screen(0, 0, 1000, 800);  // the dialog is 200 x 100
    // The owner's centre (300,250) minus half the dialog (100,50) gives (200,200).
    QTest::newRow("centred") << QRect(100, 100, 401, 301) << QPoint(200, 200);
    // An owner off the top-left clamps the dialog to the screen's corner (0,0).
    QTest::newRow("off the left and top") << QRect(-300, -200, 300, 200) << QPoint(0, 0);
    // An owner off the bottom-right clamps the dialog to 1000 - 200 and 800 - 100.
    QTest::newRow("off the right and bottom") << QRect(900, 760, 300, 200) << QPoint(800, 700);
  }
  void centredPosition() {
    QFETCH(QRect, owner);
    QFETCH(QPoint, position);
    QCOMPARE(CentredPosition(owner, QSize(200, 100), QRect(0, 0, 1000, 800)), position);
  }

  // When both clamps conflict, the top-left is applied last so the caption stays reachable. On the
  // second screen the centred point would be (949,-1), which clamps to the screen's own left and
  // top, (1000,0).
  void centredPositionKeepsTheCaptionOnScreen() {
    // Wider and taller than the screen: the top-left corner wins.
    QCOMPARE(CentredPosition(QRect(0, 0, 100, 100), QSize(1200, 900), QRect(0, 0, 1000, 800)),
             QPoint(0, 0));
    // A screen that does not start at 0 (a second monitor).
    QCOMPARE(CentredPosition(QRect(1000, 0, 100, 100), QSize(200, 100), QRect(1000, 0, 800, 600)),
             QPoint(1000, 0));
  }

  void inputQueryOk() {
    QWidget owner;
    owner.setGeometry(100, 100, 600, 400);
    owner.show();
    QString value = "New filter";
    QString shownTitle, shownPrompt, selected;
    int maxLength = 0;
    bool okIsDefault = false;
    QStringList buttonTexts;
    // The dialog is inspected from inside its modal loop, before the query returns.
    WhenModalShown([&](QWidget* dialog) {
      shownTitle = dialog->windowTitle();
      auto* edit = dialog->findChild<QLineEdit*>();
      selected = edit->selectedText();
      maxLength = edit->maxLength();
      // The prompt is read as the joined text of every label in the dialog.
      for (const auto* label : dialog->findChildren<QLabel*>()) shownPrompt += label->text();
      auto* ok = dialog->findChild<QPushButton*>("btnOk");
      okIsDefault = ok->isDefault();
      buttonTexts << ok->text() << dialog->findChild<QPushButton*>("btnCancel")->text();
      QTest::keyClicks(edit, "Blurry");  // replaces the selected text
      // Return triggers OK because OK is the default button.
      QTest::keyClick(edit, Qt::Key_Return);
    });
    // A confirmed query returns true and writes the edited text back into value.
    QVERIFY(InputQueryEx("Filter name", "Enter new filter name", value, &owner));
    QCOMPARE(value, QString("Blurry"));
    QCOMPARE(shownTitle, QString("Filter name"));
    QCOMPARE(shownPrompt, QString("Enter new filter name"));
    QCOMPARE(selected, QString("New filter"));
    QCOMPARE(maxLength, 255);
    QVERIFY(okIsDefault);
    QCOMPARE(buttonTexts, QStringList({MessageText(kMsgOk), MessageText(kMsgCancel)}));
  }

  void inputQueryCancel_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Escape key") << true;
  }
  void inputQueryCancel() {
    QFETCH(bool, escape);
    QString value = "kept";
    // The typed text must be discarded by both the Cancel button and the Escape key.
    WhenModalShown([escape](QWidget* dialog) {
      auto* edit = dialog->findChild<QLineEdit*>();
      edit->setText("typed");
      if (escape)
        QTest::keyClick(edit, Qt::Key_Escape);
      else
        dialog->findChild<QPushButton*>("btnCancel")->click();
    });
    QVERIFY(!InputQueryEx("Caption", "Prompt", value, nullptr));
    // A cancelled query leaves value as it was.
    QCOMPARE(value, QString("kept"));
  }

  // --- saving a preset -----------------------------------------------------

  void saveWritesNameAndMatrix() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Filters.ini");
    test::ScriptedDialogs dialogs;
    // Each call to AnswerNameDialog answers one dialog, so it is called once per save.
    AnswerNameDialog("Sharpen");
    QVERIFY(SaveFilterPreset(nullptr, path, kSharpenGrid, dialogs));
    AnswerNameDialog("Sharpen");
    // A grid built from three texts leaves the other six cells empty. The "x" is stored unchecked.
    QVERIFY(SaveFilterPreset(nullptr, path, TFilterGrid{"1", "", "x"}, dialogs));

    IniFile ini(path);
    const QStringList sections = ini.ReadSections();
    // The same name twice gives two sections that differ only in their number.
    QCOMPARE(sections.size(), 2);  // one name, two presets
    // A section is the name's hex followed by a number with no leading zero, checked below to be
    // at most kMaxPresetNumber.
    const QRegularExpression form("^5368617270656E(0|[1-9][0-9]*)$");
    for (const QString& section : sections) {
      const auto match = form.match(section);
      QVERIFY2(match.hasMatch(), qPrintable(section));
      QVERIFY(match.captured(1).toULongLong() <= kMaxPresetNumber);
      QCOMPARE(ini.ReadString(section, "Name"), QString("Sharpen"));
    }
    // Sections appear in save order, so the first save is read from sections[0].
    QCOMPARE(ini.ReadString(sections[0], "Matrix"), kSharpenText);
    QCOMPARE(ini.ReadString(sections[1], "Matrix"), QString("1;;x;;;;;;;"));  // as it stands
    QVERIFY(dialogs.errors.isEmpty());
  }

  void saveWritesNothingWithoutAName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("confirm");
    QTest::newRow("cancelled") << "Sharpen" << false;
    // An empty name confirmed with OK is treated like a cancel.
    QTest::newRow("empty name") << "" << true;
  }
  void saveWritesNothingWithoutAName() {
    QFETCH(QString, name);
    QFETCH(bool, confirm);
    QTemporaryDir dir;
    const QString path = dir.filePath("Filters.ini");
    test::ScriptedDialogs dialogs;
    AnswerNameDialog(name, confirm);
    QVERIFY(!SaveFilterPreset(nullptr, path, kSharpenGrid, dialogs));
    // Neither case creates the file or reports an error.
    QVERIFY(!QFile::exists(path));
    QVERIFY(dialogs.errors.isEmpty());
  }

  void saveOffersNewFilterAsName() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Filters.ini");
    test::ScriptedDialogs dialogs;
    QString offered, title;
    WhenModalShown([&](QWidget* dialog) {
      title = dialog->windowTitle();
      offered = dialog->findChild<QLineEdit*>()->text();
      // Pressing OK without typing saves under the offered default name.
      dialog->findChild<QPushButton*>("btnOk")->click();
    });
    QVERIFY(SaveFilterPreset(nullptr, path, kSharpenGrid, dialogs));
    QCOMPARE(title, MessageText(kMsgFilterName));
    QCOMPARE(offered, MessageText(kMsgNewFilter));
    IniFile ini(path);
    QCOMPARE(ini.ReadString(ini.ReadSections().value(0), "Name"), MessageText(kMsgNewFilter));
  }

  void saveReportsAFileItCannotWrite() {
    QTemporaryDir dir;
    WriteBytes(dir.filePath("plain"), "x");
    test::ScriptedDialogs dialogs;
    AnswerNameDialog("Sharpen");
    QVERIFY(!SaveFilterPreset(nullptr, dir.filePath("plain/Filters.ini"), kSharpenGrid, dialogs));
    QCOMPARE(dialogs.errors.size(), 1);
    // The single error names the file that could not be written.
    QVERIFY2(dialogs.errors[0].contains("plain/Filters.ini"), qPrintable(dialogs.errors[0]));
  }

  // --- the manager ---------------------------------------------------------

  void managerListsPresetsInFileOrder() {
    // An appended section without a Name key still gets a row, with an empty caption.
    ManagerFixture f(kThreePresets + "[NoName]\nMatrix=1;1;1;1;1;1;1;1;1;\n");
    QCOMPARE(f.form->windowTitle(), QString("Filter presets"));
    QCOMPARE(f.form->size(), QSize(414, 398));
    QCOMPARE(f.captions(), QStringList({"Zeta", "Alpha", "Mid", ""}));
    QVERIFY(f.list->selectedItems().isEmpty());
    // Nothing is selected at start, so the grid is empty and the preview shows the sample
    // unfiltered.
    QCOMPARE(f.form->grid(), TFilterGrid{});
    QCOMPARE(f.preview->size(), QSize(185, 164));
    QCOMPARE(f.shown(), SamplePicture());  // unfiltered at start
    // The cell editors use a 21-pixel font.
    QCOMPARE(f.grid->cellEditor(0, 0)->font().pixelSize(), 21);
  }

  void managerReportsAnUnreadableFile() {
    test::ScriptedDialogs dialogs;
    QTemporaryDir dir;  // a folder where the file should be
    // A folder where the file should be cannot be read. The manager reports one error and lists
    // nothing.
    TfrmFilterPresets form(dir.path(), dialogs, nullptr);
    QCOMPARE(dialogs.errors.size(), 1);
    QCOMPARE(form.findChild<QTreeWidget*>("lwFilterPresets")->topLevelItemCount(), 0);
  }

  void selectingFillsTheGridAndWritesItBackNormalised_data() {
    QTest::addColumn<QByteArray>("stored");
    // The stored text is split on ';', empty items are dropped and only the first nine kept. Every
    // row therefore yields 1..9.
    QTest::newRow("written form") << QByteArray("1;2;3;4;5;6;7;8;9;");
    QTest::newRow("no last separator") << QByteArray("1;2;3;4;5;6;7;8;9");
    QTest::newRow("empty item dropped") << QByteArray("1;;2;3;4;5;6;7;8;9;");
    QTest::newRow("items past the ninth ignored") << QByteArray("1;2;3;4;5;6;7;8;9;10;11;");
  }
  void selectingFillsTheGridAndWritesItBackNormalised() {
    QFETCH(QByteArray, stored);
    ManagerFixture f("[A1]\nName=Other\nMatrix=0;0;0;0;1;0;0;0;0;\n[B1]\nName=Hand made\nMatrix=" +
                     stored + "\n");
    f.select(1);
    QCOMPARE(f.form->grid(), (TFilterGrid{"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    // Selecting rewrites only that preset's Matrix, in the normalised form ending in ';'. Other
    // sections keep their text.
    QCOMPARE(f.stored("B1", "Matrix"), QString("1;2;3;4;5;6;7;8;9;"));
    QCOMPARE(f.stored("A1", "Matrix"), QString("0;0;0;0;1;0;0;0;0;"));
    QVERIFY(f.dialogs.errors.isEmpty());
  }

  void selectingShowsTheFilteredPreview() {
    ManagerFixture f(kThreePresets);
    f.select(1);  // Alpha, a box blur
    const TFilterGrid blur{"1", "1", "1", "1", "1", "1", "1", "1", "1"};
    // The preview must equal the library filter's output for the selected matrix.
    QCOMPARE(f.shown(), Filtered(SamplePicture(), blur));
    QVERIFY(f.shown() != SamplePicture());
  }

  void editingACellWritesBackAndRefreshesThePreview() {
    ManagerFixture f(kThreePresets);
    f.select(0);  // Zeta, the sharpening kernel
    QLineEdit* centre = f.grid->cellEditor(1, 1);
    centre->setFocus();
    // End and Backspace remove the centre 5, leaving the cell empty.
    QTest::keyClick(centre, Qt::Key_End);
    QTest::keyClick(centre, Qt::Key_Backspace);
    QCOMPARE(f.stored("5A1", "Matrix"), QString("0;-1;0;-1;;-1;0;-1;0;"));  // at once
    QTest::keyClicks(centre, "9");
    // The 'A' changes nothing, so the grid keeps 9 as the centre.
    QTest::keyClick(centre, Qt::Key_A);  // refused by the grid
    const TFilterGrid edited{"0", "-1", "0", "-1", "9", "-1", "0", "-1", "0"};
    QCOMPARE(f.form->grid(), edited);
    QCOMPARE(f.stored("5A1", "Matrix"), QString("0;-1;0;-1;9;-1;0;-1;0;"));
    QCOMPARE(f.shown(), Filtered(SamplePicture(), edited));
    QVERIFY(f.shown() != SamplePicture());
    // Edits go only to the selected preset's section.
    QCOMPARE(f.stored("411", "Matrix"), QString("1;1;1;1;1;1;1;1;1;"));
  }

  void editingWithoutSelectionWritesNothing() {
    ManagerFixture f(kThreePresets);
    const QByteArray before = f.bytes();
    // Without a selection, grid edits still drive the preview but are never written to the file.
    f.grid->setCellText(1, 1, "1");
    QCOMPARE(f.shown(), SamplePicture());  // the identity kernel
    f.grid->setCellText(0, 0, "2");
    QVERIFY(f.shown() != SamplePicture());
    QCOMPARE(f.bytes(), before);
  }

  void aMatrixWithoutDivisorShowsThePictureUnfiltered() {
    // The weights sum to 65536: no 16-bit divisor remains.
    ManagerFixture f("[A1]\nName=Odd\nMatrix=65536;0;0;0;0;0;0;0;0;\n");
    // Such a matrix is shown unfiltered rather than reported as an error.
    f.select(0);
    QCOMPARE(f.shown(), SamplePicture());
    QVERIFY(f.dialogs.errors.isEmpty());
  }

  void renameInPlaceWritesOnlyTheName_data() {
    QTest::addColumn<bool>("fromButton");
    QTest::newRow("Edit name button") << true;
    QTest::newRow("F2 in the list") << false;
  }
  void renameInPlaceWritesOnlyTheName() {
    QFETCH(bool, fromButton);
    ManagerFixture f(kThreePresets);
    f.select(2);
    const QByteArray before = f.bytes();
    // Both the button and F2 open an in-place editor on the selected row.
    if (fromButton)
      f.form->findChild<QPushButton*>("btnEditName")->click();
    else
      QTest::keyClick(f.list, Qt::Key_F2);
    auto* editor = f.list->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    // The name editor is limited to 255 characters, like the name dialog.
    QCOMPARE(editor->maxLength(), 255);
    editor->selectAll();
    QTest::keyClicks(editor, "Gaussian");
    QTest::keyClick(editor, Qt::Key_Return);  // commits on the next turn of the event loop

    QTRY_COMPARE(f.captions(), QStringList({"Zeta", "Alpha", "Gaussian"}));
    QByteArray expected = before;
    expected.replace("Name=Mid", "Name=Gaussian");
    // Renaming rewrites only the Name line. Every other byte of the file is unchanged.
    QCOMPARE(f.bytes(), expected);
  }

  void editNameWithoutSelectionDoesNothing() {
    ManagerFixture f(kThreePresets);
    f.form->findChild<QPushButton*>("btnEditName")->click();
    // Without a selection, no editor is opened.
    QVERIFY(!f.list->viewport()->findChild<QLineEdit*>());
  }

  void deleteAsksFirst_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
  }
  void deleteAsksFirst() {
    QFETCH(bool, yes);
    ManagerFixture f(kThreePresets);
    f.select(1);
    const QByteArray before = f.bytes();
    // The scripted dialogs answer the confirmation question with this value.
    f.dialogs.answers = {yes};
    f.form->findChild<QPushButton*>("btnDelete")->click();
    // The question names the selected preset and is asked once.
    QCOMPARE(f.dialogs.questions, QStringList({"Do you realy want to delete filter Alpha"}));
    if (yes) {
      QCOMPARE(f.captions(), QStringList({"Zeta", "Mid"}));
      // Yes erases Alpha's section. The sections around it stay in order with their keys.
      QCOMPARE(IniFile(f.path).ReadSections(), QStringList({"5A1", "4D1"}));
      QCOMPARE(f.stored("4D1", "Name"), QString("Mid"));
    } else {
      QCOMPARE(f.captions(), QStringList({"Zeta", "Alpha", "Mid"}));
      // No leaves the file byte for byte as it was.
      QCOMPARE(f.bytes(), before);
    }
  }

  void deletingTheOnlyPresetLeavesNoSection() {
    ManagerFixture f("[A1]\nName=Only\nMatrix=1;1;1;1;1;1;1;1;1;\n");
    f.select(0);
    f.form->findChild<QPushButton*>("btnDelete")->click();
    QCOMPARE(f.list->topLevelItemCount(), 0);
    // Deleting the last preset leaves a file with no sections at all.
    QVERIFY(IniFile(f.path).ReadSections().isEmpty());
    QVERIFY(!f.bytes().contains("Only"));
    // Later edits have no preset to go to.
    f.grid->setCellText(0, 0, "7");
    QVERIFY(IniFile(f.path).ReadSections().isEmpty());
  }

  void deleteWithoutSelectionAsksNothing() {
    ManagerFixture f(kThreePresets);
    f.form->findChild<QPushButton*>("btnDelete")->click();
    // Without a selection, Delete neither asks nor removes anything.
    QVERIFY(f.dialogs.questions.isEmpty());
    QCOMPARE(f.list->topLevelItemCount(), 3);
  }

  void closingButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << "btnOk" << int(QDialog::Accepted);
    QTest::newRow("Cancel") << "btnCancel" << int(QDialog::Rejected);
  }
  void closingButtons() {
    QFETCH(QString, button);
    QFETCH(int, result);
    ManagerFixture f(kThreePresets);
    f.form->findChild<QPushButton*>(button)->click();
    // OK accepts and Cancel rejects the form.
    QCOMPARE(f.form->result(), result);
    QCOMPARE(f.form->grid(), TFilterGrid{});  // OK without a selection: an empty grid
  }

  void doubleClickIsOk() {
    ManagerFixture f(kThreePresets);
    QTreeWidgetItem* item = f.list->topLevelItem(2);
    const QPoint at = f.list->visualItemRect(item).center();
    // A widget receives a double click as press, release, double click, release.
    QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(f.list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(f.list->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(f.form->result(), int(QDialog::Accepted));
    // The accepted grid is the double-clicked preset's matrix, Mid.
    QCOMPARE(f.form->grid(), (TFilterGrid{"1", "2", "1", "2", "4", "2", "1", "2", "1"}));
  }

  void aShortMatrixEmptiesTheRestAndIsNotWrittenBack_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<TFilterGrid>("cells");
    // Fewer than nine values leave the rest of the cells empty. A missing Matrix key leaves all
    // nine empty.
    QTest::newRow("three values") << QByteArray("Matrix=1;2;3") << TFilterGrid{"1", "2", "3"};
    QTest::newRow("no Matrix key") << QByteArray("Other=1") << TFilterGrid{};
  }
  void aShortMatrixEmptiesTheRestAndIsNotWrittenBack() {
    QFETCH(QByteArray, entry);
    QFETCH(TFilterGrid, cells);
    ManagerFixture f(kThreePresets + "[S1]\nName=Short\n" + entry + "\n");
    // Selecting a full preset first proves that the short preset empties cells, rather than
    // leaving the previous values in place.
    f.select(0);  // fills every cell first
    const QByteArray before = f.bytes();
    f.select(3);
    QCOMPARE(f.form->grid(), cells);
    // The one error names the short preset.
    QCOMPARE(f.dialogs.errors.size(), 1);
    QVERIFY2(f.dialogs.errors[0].contains("Short"), qPrintable(f.dialogs.errors[0]));
    // An incomplete matrix is not written back, so the file is unchanged.
    QCOMPARE(f.bytes(), before);
    // The preview filters whatever the grid holds, even when it is incomplete.
    QCOMPARE(f.shown(), Filtered(SamplePicture(), cells));  // what the grid holds
  }

  void aClearedCellShiftsTheValuesOnTheNextRead() {
    ManagerFixture f(kThreePresets);
    f.select(0);
    // The cleared cell is written at once, leaving an empty item in the stored text.
    f.grid->setCellText(0, 1, "");  // saved as 0;;0;-1;5;-1;0;-1;0;
    f.select(1);
    f.select(0);
    // On the next read the empty item is dropped. Every later value moves one cell back, and the
    // ninth cell stays empty.
    QCOMPARE(f.form->grid(), (TFilterGrid{"0", "0", "-1", "5", "-1", "0", "-1", "0", ""}));
    QCOMPARE(f.dialogs.errors.size(), 1);
    // The read is short, so it is reported and not written back, and the stored gap remains.
    QCOMPARE(f.stored("5A1", "Matrix"), QString("0;;0;-1;5;-1;0;-1;0;"));
  }

  // --- where the presets live ----------------------------------------------

  void userFileIsSeededFromTheShippedOne() {
    QTemporaryDir config;
    const QString shipped = QStringLiteral(BRISKLUME_DATA_DIR "/Filters.ini");
    // When the config folder has no Filters.ini, the shipped file is copied into it and the copy's
    // path is returned.
    const QString path = FiltersIniPathIn(config.path(), BRISKLUME_DATA_DIR);
    QCOMPARE(path, config.filePath("Filters.ini"));
    QCOMPARE(ReadBytes(path), ReadBytes(shipped));
    // The copy must be writable so that edits in the manager can be saved.
    QVERIFY(QFileInfo(path).isWritable());

    WriteBytes(path, "[Mine]\nName=Mine\n");  // the user's own file is never replaced
    QCOMPARE(FiltersIniPathIn(config.path(), BRISKLUME_DATA_DIR), path);
    QCOMPARE(ReadBytes(path), QByteArray("[Mine]\nName=Mine\n"));
  }

  void userFileWithoutShippedOneStaysMissing() {
    QTemporaryDir config, data;
    // Without a shipped file, the path is still returned but nothing is created there.
    const QString path = FiltersIniPathIn(config.path(), data.path());
    QVERIFY(!QFile::exists(path));
  }

  void userFileLivesInTheConfigFolder() {
    test::ScopedSettingsLocation location;
    const QString path = FiltersIniPath();
    // FiltersIniPath resolves to Filters.ini inside UserConfigFolder().
    QCOMPARE(QFileInfo(path).absolutePath(), UserConfigFolder());
    QCOMPARE(QFileInfo(path).fileName(), QString("Filters.ini"));
  }

  // --- the shipped presets -------------------------------------------------

  void shippedPresetsDoWhatTheirNamesSay() {
    IniFile ini(QStringLiteral(BRISKLUME_DATA_DIR "/Filters.ini"));
    const QStringList sections = ini.ReadSections();
    QVERIFY(sections.size() >= 4);
    const QImage sample = SamplePicture();
    const QImage square = SquarePicture();
    QStringList names;
    for (const QString& section : sections) {
      const QString name = ini.ReadString(section, "Name");
      const QString text = ini.ReadString(section, "Matrix");
      names << name;
      TFilterGrid grid;
      // Each stored matrix must be valid and already in normalised form, so writing it back would
      // not change the shipped text.
      MatrixTextToGrid(text.toStdString(), grid);
      QVERIFY2(IsFilterMatrixValid(grid), qPrintable(name));
      QCOMPARE(QString::fromStdString(GridToMatrixText(grid)), text);
      // FilterPresetSection with number 0 ends in "0". Dropping that character leaves the name's
      // hex, which every shipped section must start with.
      QVERIFY2(section.startsWith(FilterPresetSection(name, 0).chopped(1)), qPrintable(section));

      const QImage photo = Filtered(sample, grid);
      const QImage shape = Filtered(square, grid);
      // Both measures are ratios to the unfiltered sample, so 1 means unchanged.
      const double sharpness = Sharpness(photo) / Sharpness(sample);
      const double brightness = Brightness(photo) / Brightness(sample);
      const QString what =
          name + QString(": sharpness x%1, brightness x%2").arg(sharpness).arg(brightness);
      if (name.contains("Sharpen")) {
        // Sharpen must raise edge contrast by over 30% while keeping the mean tone within 5%.
        QVERIFY2(sharpness > 1.3 && qAbs(brightness - 1) < 0.05, qPrintable(what));
      } else if (name.contains("blur", Qt::CaseInsensitive)) {
        // A blur must cut edge contrast by over 20% and keep the tone within 2%.
        QVERIFY2(sharpness < 0.8 && qAbs(brightness - 1) < 0.02, qPrintable(what));
      } else if (name == "Edge detect") {
        // Flat areas go black, the square's outline lights up.
        QVERIFY2(brightness < 0.3, qPrintable(what));
        // (20,20) is inside the flat square and (3,3) in the flat background. (10,20) and (29,20)
        // lie on its left and right edges.
        QCOMPARE(qGray(shape.pixel(20, 20)), 0);
        QCOMPARE(qGray(shape.pixel(3, 3)), 0);
        QVERIFY(qGray(shape.pixel(10, 20)) > 200 && qGray(shape.pixel(29, 20)) > 200);
      } else if (name == "Emboss") {
        // Relief lit from one side: flat areas keep their tone, the edges
        // facing away from the light turn bright, the others dark.
        QCOMPARE(qGray(shape.pixel(20, 20)), 160);
        // The inside keeps 160 and the background keeps 60, the tones SquarePicture painted.
        QCOMPARE(qGray(shape.pixel(3, 3)), 60);
        QVERIFY(qGray(shape.pixel(10, 20)) > 160 && qGray(shape.pixel(29, 20)) < 160);
        QVERIFY(qAbs(brightness - 1) < 0.05);
      } else {
        // A shipped preset with no matching rule fails, so every new preset needs its own check
        // here.
        QFAIL(qPrintable("no check for the shipped preset " + name));
      }
    }
    // These four names must all be present, not merely checked when found.
    for (const char* required : {"Sharpen", "Blur", "Edge detect", "Emboss"})
      QVERIFY2(names.contains(required), required);
  }
};

QTEST_MAIN(TestFilterPresets)
#include "test_filter_presets.moc"
