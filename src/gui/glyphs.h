// The program's glyphs: drawn for Lathmere as SVG (gui/glyphs/), rendered through Qt SVG
// at the size of their set, small or large (the large set on screens above 150 pixels
// per inch), sharp at every device pixel ratio.
//
// Threading: GUI thread only (pixmaps, rendered once and kept). A glyph that cannot be rendered gives an empty
// pixmap.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace lathmere::gui {

enum class Glyph {
  XonOn, XonOff,                // 20x20, large 40x40
  Receive, ReceiveScript,       // 32x16, large 64x32 (the script glyph when a script is set)
  Send, SendScript, Save, Print,
  Clear, Reset,                 // 16x16, large 32x32
  BadComm,                      // the machine list's closed port: 48x48, large 64x64
  AppIcon                       // the window icon
};

// The glyph's size in device pixels in its set.
QSize glyph_size(Glyph g, bool large);
// The glyph drawn at its set's size in device pixels, shown at that size / `ratio` in the
// widget's pixels (the ratio of the screen it is shown on).
QPixmap glyph_pixmap(Glyph g, bool large, qreal ratio = 1.0);
// An icon of the glyph at its set's size.
QIcon glyph_icon(Glyph g, bool large, qreal ratio = 1.0);

}  // namespace lathmere::gui
