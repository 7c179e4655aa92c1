// The main window's command line: the pictures and folders it names, and
// its switches. "/rm=", "/jq=", "/ar=", "/mw=", "/mh=", "/pv=" and "/ps="
// set the option pages; "/resize" runs at once and "/close" closes the
// window after that run. Absolute paths begin with "/" too, so only these
// are switches.
#pragma once

#include <QString>
#include <QStringList>

namespace Ui {
class TForm1;
}

namespace brisklume::ui {

// What the flag switches asked for; a switch sets its flag, none clears one.
struct StartSwitches {
  bool run = false;            // "/resize"
  bool closeAfterRun = false;  // "/close"
  // Size switches whose value does not convert or lies outside its range,
  // each as "switch (what it expects)": nothing may be processed then, since
  // a typo would otherwise shrink or re-encode the originals.
  QStringList refused;
};

// Whether any argument is one of the switches: such a start takes the
// options from their defaults and the switches alone, never from what the
// window was last left with.
bool HasSwitches(const QStringList& arguments);

// The pictures the arguments name, a folder standing for the pictures in
// it, in the order given. Switches and other files are passed over.
QStringList PicturesOnCommandLine(const QStringList& arguments);

// Applies the switches among `arguments`, in order, to the option pages of
// `ui` and to `switches`.
void ApplySwitches(const QStringList& arguments, ::Ui::TForm1& ui, StartSwitches& switches);

}  // namespace brisklume::ui
