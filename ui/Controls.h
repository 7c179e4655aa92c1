// The window controls the option pages are built from: small Qt widgets that
// behave like the controls the layouts name (radio group, track bar with its
// value tip, gauge, colour box, folder and file edits, the 3x3 grids, the
// picture views). Each keeps the properties a language file may set.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QSlider>
#include <QStringList>
#include <QTableWidget>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

class QButtonGroup;
class QRadioButton;
class QToolButton;
class QVBoxLayout;

namespace brisklume::ui {

// A titled group of radio buttons, one per item; `itemIndex` is the checked
// one (-1 for none). Setting `items` rebuilds the buttons and keeps the index
// when it is still in range.
class TRadioGroup : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(QStringList items READ items WRITE setItems)
  Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex NOTIFY itemIndexChanged)
 public:
  explicit TRadioGroup(QWidget* parent = nullptr);
  QStringList items() const;
  int count() const { return items_.size(); }
  void setItems(const QStringList& items);
  int itemIndex() const;
  void setItemIndex(int index);  // out of range: nothing checked
 signals:
  void itemIndexChanged(int index);

 private:
  void checkButton(int index);
  QStringList items_;
  QButtonGroup* buttons_;
  QVBoxLayout* layout_;
  int index_ = -1;
};

// A horizontal slider that shows its value in a tip under the thumb while it
// is dragged or moved with the keys, and, once given a value label, always
// beside it.
class TTrackBar : public QSlider {
  Q_OBJECT
 public:
  explicit TTrackBar(QWidget* parent = nullptr);
  // Where the tip goes, in global coordinates: under the thumb's centre, or
  // above it when a control of the window lies under it.
  QPoint valueTipPosition() const;
  // The rectangle the tip takes there, in global coordinates.
  QRect valueTipRect() const;
  // Puts a label showing the value at the slider's right, in its place in
  // the layout; the label comes and goes with the slider. Named
  // `<slider's name>Value`.
  void attachValueLabel();
  QLabel* valueLabel() const { return valueLabel_; }
  void setVisible(bool visible) override;

 private:
  void showValueTip();
  QSize valueTipSize() const;
  QRect valueTipRectAt(bool below) const;
  QLabel* valueLabel_ = nullptr;
};

// A 0..100 progress bar that shows its value with a "%" suffix.
class Gauge : public QProgressBar {
  Q_OBJECT
 public:
  explicit Gauge(QWidget* parent = nullptr);
  QSize sizeHint() const override;
};

// A drop-down of named colours (the standard sixteen, then the extended
// ones) and a last item "Custom..." that opens a colour dialog and adds the
// chosen colour. `selectedColor` is what the run uses.
class TColorBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TColorBox(QWidget* parent = nullptr);
  // The colours' names and "Custom..." in the current language.
  void ShowMessageTexts();
  QColor selectedColor() const;
  void setSelectedColor(const QColor& color);  // adds it when it has no name
  // The item that opens the colour dialog (always the last one).
  int customItemIndex() const { return count() - 1; }
  // What "Custom..." asks; an invalid colour means cancelled. The default
  // opens QColorDialog; tests put a script here.
  using ColorChooser = std::function<QColor(QWidget* parent, const QColor& initial)>;
  void setColorChooser(ColorChooser chooser);
 signals:
  void colorChanged(const QColor& color);

 private:
  void onActivated(int index);
  void onCurrentIndexChanged(int index);
  int lastColorIndex_ = 0;
  ColorChooser chooser_;
};

// A line edit with a picker button. The folder edit picks a folder, the file
// edit a file name to save to. `editingLeft` fires when the focus leaves the
// line edit; `beforeDialog` fires before the file dialog opens, so the owner
// can set its filter.
class TPathEdit : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)
 public:
  enum class Kind { Folder, SaveFile };
  explicit TPathEdit(QWidget* parent = nullptr, Kind kind = Kind::Folder);
  // The browse button's hint in the current language.
  void ShowMessageTexts();
  void setKind(Kind kind);
  QString text() const;
  void setText(const QString& text);
  void setMaxLength(int length);
  // The dialog's filter in the "description|pattern" form, e.g. "zip|*.zip".
  void setFilter(const QString& filter);
  QString filter() const;
  void setDialogTitle(const QString& title);
  // The folder the last pick was made in; browsing starts there when the
  // field names no place of its own.
  QString lastFolder() const { return lastFolder_; }
  void setLastFolder(const QString& folder) { lastFolder_ = folder; }
  QLineEdit* lineEdit() const { return edit_; }
  QToolButton* button() const { return button_; }
  // Opens the picker as the button does: beforeDialog, then the dialog; a
  // chosen path replaces the text and counts as an edit that left the field
  // (editingLeft fires), so the owner's rules apply to it as well.
  void pick();
  // "zip|*.zip" -> "zip (*.zip)"; pairs may repeat ("a|*.a|b|*.b") and a
  // pattern may list several masks separated by ";".
  static QString QtFileFilter(const QString& filter);
  // What the dialog answers: the chosen path, or empty when cancelled. The
  // default opens QFileDialog; tests put a script here.
  using PathChooser = std::function<QString(QWidget* parent, Kind kind, const QString& title,
                                            const QString& start, const QString& qtFilter)>;
  void setPathChooser(PathChooser chooser);
 signals:
  void beforeDialog();
  void editingLeft();
  void textChanged(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString startLocation() const;
  Kind kind_;
  QString filter_;
  QString title_;
  QString lastFolder_;
  PathChooser chooser_;
  QLineEdit* edit_;
  QToolButton* button_;
};
class TFolderEdit : public TPathEdit {
  Q_OBJECT
 public:
  explicit TFolderEdit(QWidget* parent = nullptr) : TPathEdit(parent, Kind::Folder) {}
};
class TFileEdit : public TPathEdit {
  Q_OBJECT
 public:
  explicit TFileEdit(QWidget* parent = nullptr) : TPathEdit(parent, Kind::SaveFile) {}
};

// The 3x3 filter matrix: every cell always editable; typing accepts only the
// digits, "-" and Backspace (anything else beeps). Cells are numbered row by
// row, top row first: cell r * 3 + c is column c of row r. Tab walks the
// cells in that order; Up, Down and Enter move between rows.
class TMatrixGrid : public QTableWidget {
  Q_OBJECT
 public:
  explicit TMatrixGrid(QWidget* parent = nullptr);
  std::array<std::string, 9> cells() const;
  void setCells(const std::array<std::string, 9>& cells);
  QString cellText(int row, int column) const;
  void setCellText(int row, int column, const QString& text);
  void clearCells();
  void setCellSize(int pixels);  // square cells; the grid fits them exactly
  // True for the keys the grid accepts: digits, "-", Backspace, and the
  // keys that only move or finish editing.
  static bool AcceptsKey(int key, const QString& text);
  // The editor that is always open in a cell.
  QLineEdit* cellEditor(int row, int column) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
 signals:
  // A cell's text changed while editing, or by setCellText/setCells.
  void cellEdited(int row, int column);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void moveToCell(int row, int column);
  std::array<QLineEdit*, 9> editors_{};
  int cellSize_ = 24;
};

// The 3x3 watermark position picker: square cells, exactly one selected;
// the position is row * 3 + column.
class TPositionGrid : public QTableWidget {
  Q_OBJECT
 public:
  explicit TPositionGrid(QWidget* parent = nullptr);
  int position() const;
  void setPosition(int position);  // out of range: ignored
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
 signals:
  void positionChanged(int position);

 protected:
  // Ctrl-click must not leave the grid without a position.
  QItemSelectionModel::SelectionFlags selectionCommand(
      const QModelIndex& index, const QEvent* event = nullptr) const override;
};

// Shows a picture scaled proportionally to fit (never enlarged past its own
// size unless `stretch` is on), centred, on a plain background, drawn with
// the screen's own pixels on a high-density screen. Or two pictures side by
// side at the same zoom (the scale their full sizes share), each with a
// caption under it: a picture and its result.
class TPictureView : public QLabel {
  Q_OBJECT
 public:
  explicit TPictureView(QWidget* parent = nullptr);
  void setPicture(const QImage& picture);
  QImage picture() const { return picture_; }
  void clearPicture();
  bool hasPicture() const { return !picture_.isNull(); }
  void setStretch(bool stretch);

  // One side of a comparison: the picture as made (perhaps smaller than
  // its full size), its full size, and what the caption says.
  struct Side {
    QImage image;
    QSize fullSize;
    QString caption;
  };
  void setComparison(const Side& left, const Side& right);
  void clearComparison();
  bool comparing() const { return comparing_; }
  // Where each side's picture is drawn, in the view's coordinates.
  QRect comparisonRect(int side) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  QImage picture_;
  bool stretch_ = true;
  bool comparing_ = false;
  Side sides_[2];
};

// Lays a panel's widgets out in one of two forms: side by side where the
// panel is wide enough, folded into more rows where it is not. `place`
// puts the widgets into the panel's layout for either form. The panel asks
// its neighbours only for the folded form's width, so a long translated
// caption beside it never pushes its fields out of sight at the window's
// smallest size; and since neither form changes what it asks, the form
// follows the width given without feeding back into it.
class TFoldingPanel : public QObject {
  Q_OBJECT
 public:
  using Placement = std::function<void(bool folded)>;
  TFoldingPanel(QWidget* panel, Placement place);
  bool folded() const { return folded_; }
  // Measures both forms again (after captions change) and takes the one
  // that fits.
  void refit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();

  QWidget* panel_;
  Placement place_;
  int sideBySideWidth_ = 0;
  bool folded_ = false;
};

// Holds one option page. At the window's usual sizes it asks for the whole
// page, so the page looks as if it were not wrapped; when the window is made
// small it lets the page scroll up and down instead of taking the picture
// list's rows. It never scrolls sideways: a shown scroll bar takes the
// place of the page's side margins, and the width it asks for has room for
// the wider of the two, so that the bar never covers a control.
class OptionPageScroller : public QScrollArea {
  Q_OBJECT
 public:
  explicit OptionPageScroller(QWidget* parent = nullptr);
  // Moves the side margins of the page's layout to the scroller, where the
  // scroll bar can take them. Called once the page is in place.
  void takeOverSideMargins();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The lines of the page it keeps in sight at least.
  static constexpr int kShownLines = 3;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitMarginToScrollBar();

  int leftMargin_ = 0;
  int rightMargin_ = 0;
};

// Of a group of radio buttons (those of one QButtonGroup, or the
// auto-exclusive ones of one parent), only the checked one takes the focus
// by Tab, all of them while none is checked: Tab enters a group at its
// choice, and the arrow keys move within it. Kept so as the choice changes.
void TabToTheChoice(QRadioButton* button);
// The same for every radio button under `root`.
void KeepRadioGroupsTabbingToTheirChoice(QWidget& root);

}  // namespace brisklume::ui
