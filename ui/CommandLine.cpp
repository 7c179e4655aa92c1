/*
 * Recognises the main window's start switches by prefix, without regard to case, and applies each
 * one to the option controls in argument order, so a later switch overrides an earlier one.
 * Switches that pick from a list clamp or ignore bad input. Size switches that fail conversion or
 * range are collected in StartSwitches::refused and change nothing. Picture arguments pass the
 * picture file name test, and folders expand to the pictures inside them.
 */
#include "ui/CommandLine.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/JobOptions.h"
#include "ui/Controls.h"
#include "ui/PictureFileList.h"
#include "ui_MainWindow.h"

namespace brisklume::ui {

namespace {

// Value switches match by prefix alone, so "/rm=" followed by anything counts as a switch. Every
// prefix is four characters long, which ApplySwitch relies on when it cuts out the value.
constexpr const char* kValueSwitches[] = {"/rm=", "/jq=", "/ar=", "/mw=", "/mh=", "/pv=", "/ps="};
constexpr const char* kFlagSwitches[] = {"/resize", "/close"};

bool IsSwitch(const QString& argument) {
  for (const char* prefix : kValueSwitches)
    if (argument.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return true;
  for (const char* flag : kFlagSwitches)
    if (argument.compare(QLatin1String(flag), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// The switch's value is one digit right after its prefix.
std::optional<int> LeadingDigit(const QString& value) {
  // Only the first character is read: "/rm=27" gives 2, while an empty or non-digit value gives
  // nothing.
  if (value.isEmpty() || value[0] < QLatin1Char('0') || value[0] > QLatin1Char('9'))
    return std::nullopt;
  return value[0].unicode() - '0';
}

std::optional<int> ToInteger(const QString& value) {
  bool ok = false;
  // Fails on empty text, stray characters or a number beyond int, and all of these give nullopt.
  const int number = value.toInt(&ok, 10);
  return ok ? std::optional<int>(number) : std::nullopt;
}

// A size switch picks its way of resizing and turns resizing on.
void SelectSizeMode(::Ui::TForm1& ui, QRadioButton* mode) {
  mode->setChecked(true);
  ui.cbResize->setChecked(true);
}

template <typename Number>
QString Expectation(const NumberRange<Number>& range) {
  // The range's own description followed by its bounds: the text the refusal messages put in
  // parentheses.
  return QStringLiteral("%1 from %2 to %3")
      .arg(QString::fromUtf8(range.what.data(), qsizetype(range.what.size())))
      .arg(range.min)
      .arg(range.max);
}

// A size switch with a value in its range sets its control and mode;
// any other is refused and changes nothing.
void ApplyManualSize(const QString& argument, const QString& value, QSpinBox* control,
                     const NumberRange<int>& range, ::Ui::TForm1& ui, StartSwitches& switches) {
  const std::optional<int> size = ToInteger(value);
  // A failed conversion and an out-of-range number both return here before any control is touched,
  // so a refused switch leaves the mode and resizing as they were.
  if (!size || !(*size >= range.min && *size <= range.max)) {
    switches.refused << argument + QStringLiteral(" (") + Expectation(range) + QLatin1Char(')');
    return;
  }
  SelectSizeMode(ui, ui.rManual);
  control->setValue(*size);
}

void ApplySwitch(const QString& argument, ::Ui::TForm1& ui, StartSwitches& switches) {
  const auto is = [&](const char* prefix) {
    return argument.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
  };
  // All value prefixes are four characters, so mid(4) is the value for every value switch; the
  // flag switches do not use it.
  const QString value = argument.mid(4);

  if (is("/rm=")) {
    // The digit is capped at the last item: "/rm=9" on a group of four selects index 3.
    if (const auto digit = LeadingDigit(value))
      ui.rMethod->setItemIndex(std::min(*digit, ui.rMethod->count() - 1));
  }
  if (is("/jq=")) {
    // Unlike the size switches, an out-of-range quality is clamped rather than refused, and a
    // non-number is ignored without being recorded.
    if (const auto quality = ToInteger(value))
      ui.tbJpegQuality->setValue(
          std::clamp(*quality, kJpegQualityRange.min, kJpegQualityRange.max));
  }
  if (is("/ar=")) {
    if (const auto digit = LeadingDigit(value))
      ui.rgAspectRation->setItemIndex(std::min(*digit, ui.rgAspectRation->count() - 1));
  }
  if (is("/mw="))
    ApplyManualSize(argument, value, ui.seManualWidth, kManualWidthRange, ui, switches);
  if (is("/mh="))
    ApplyManualSize(argument, value, ui.seManualHeight, kManualHeightRange, ui, switches);
  if (is("/pv=")) {
    // A decimal point as the system writes it; "nan", "inf" and the rest refused.
    bool ok = false;
    // The system locale decides the separator, so "/pv=12.5" does not convert where a comma is the
    // decimal separator, and it is then refused.
    const double percent = QLocale::system().toDouble(value, &ok);
    if (ok && std::isfinite(percent) && percent >= kPercentRange.min &&
        percent <= kPercentRange.max) {
      SelectSizeMode(ui, ui.rPercent);
      ui.sePercent->setValue(percent);
    } else {
      switches.refused << argument + QStringLiteral(" (") + Expectation(kPercentRange) +
                              QLatin1Char(')');
    }
  }
  if (is("/ps=")) {
    const std::optional<int> preset = ToInteger(value);
    // Preset numbers are combo-box indexes counted from 0.
    if (preset && *preset >= 0 && *preset < ui.cbPreset->count()) {
      SelectSizeMode(ui, ui.rPreset);
      ui.cbPreset->setCurrentIndex(*preset);
    } else {
      switches.refused << argument + QStringLiteral(" (a preset number from 0 to %1)")
                                         .arg(ui.cbPreset->count() - 1);
    }
  }
  // Flag switches only ever set their flags; nothing here clears them.
  if (argument.compare(QLatin1String("/resize"), Qt::CaseInsensitive) == 0) switches.run = true;
  if (argument.compare(QLatin1String("/close"), Qt::CaseInsensitive) == 0)
    switches.closeAfterRun = true;
}

}  // namespace

bool HasSwitches(const QStringList& arguments) {
  return std::any_of(arguments.begin(), arguments.end(), IsSwitch);
}

QStringList PicturesOnCommandLine(const QStringList& arguments) {
  QStringList pictures;
  for (const QString& argument : arguments) {
    // A switch is never taken as a path, even where a file or folder of that name exists.
    if (argument.isEmpty() || IsSwitch(argument)) continue;
    // An argument is tested both ways, so a folder whose name looks like a picture file
    // contributes both itself and its pictures.
    if (IsPictureFileName(argument)) pictures << argument;
    if (QFileInfo(argument).isDir()) pictures << PicturesInFolder(argument);
  }
  return pictures;
}

void ApplySwitches(const QStringList& arguments, ::Ui::TForm1& ui, StartSwitches& switches) {
  // Non-switch arguments are skipped, and switches take effect in the order given, so "/jq=50
  // /jq=90" ends at 90.
  for (const QString& argument : arguments)
    if (IsSwitch(argument)) ApplySwitch(argument, ui, switches);
}

}  // namespace brisklume::ui
