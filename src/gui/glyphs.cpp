/*
 * Maps each Glyph to an SVG in the compiled-in resources and to a pixel size, then renders it into
 * a cached pixmap marked with a device pixel ratio. glyph_size holds the sizes, glyph_pixmap
 * registers the resources on first use and then renders and caches, and glyph_icon wraps that
 * pixmap in a QIcon.
 */
#include "gui/glyphs.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

// The glyphs are compiled into the gui library; a static library's resources are
// registered by hand.
static void register_glyphs() { Q_INIT_RESOURCE(glyphs); }

namespace lathmere::gui {

namespace {

const char* file_of(Glyph g) {
  switch (g) {
    case Glyph::XonOn: return ":/lathmere/glyphs/xon_on.svg";
    case Glyph::XonOff: return ":/lathmere/glyphs/xon_off.svg";
    case Glyph::Receive: return ":/lathmere/glyphs/receive.svg";
    case Glyph::ReceiveScript: return ":/lathmere/glyphs/receive_script.svg";
    case Glyph::Send: return ":/lathmere/glyphs/send.svg";
    case Glyph::SendScript: return ":/lathmere/glyphs/send_script.svg";
    case Glyph::Save: return ":/lathmere/glyphs/save.svg";
    case Glyph::Print: return ":/lathmere/glyphs/print.svg";
    case Glyph::Clear: return ":/lathmere/glyphs/clear.svg";
    case Glyph::Reset: return ":/lathmere/glyphs/reset.svg";
    case Glyph::BadComm: return ":/lathmere/glyphs/bad_comm.svg";
    case Glyph::AppIcon: return ":/lathmere/glyphs/lathmere.svg";
  }
  return "";
}

}  // namespace

QSize glyph_size(Glyph g, bool large) {
  // The large set doubles each size except BadComm (48 to 64) and AppIcon (always 64); Receive
  // goes from 32x16 to 64x32.
  const int k = large ? 2 : 1;
  switch (g) {
    case Glyph::XonOn:
    case Glyph::XonOff: return QSize(20, 20) * k;
    case Glyph::Receive:
    case Glyph::ReceiveScript:
    case Glyph::Send:
    case Glyph::SendScript:
    case Glyph::Save:
    case Glyph::Print: return QSize(32, 16) * k;
    case Glyph::Clear:
    case Glyph::Reset: return QSize(16, 16) * k;
    case Glyph::BadComm: return large ? QSize(64, 64) : QSize(48, 48);
    case Glyph::AppIcon: return QSize(64, 64);
  }
  return {};
}

QPixmap glyph_pixmap(Glyph g, bool large, qreal ratio) {
  // The static initialiser runs register_glyphs once, on the first call, before any resource path
  // is read.
  static const bool registered = (register_glyphs(), true);
  (void)registered;
  // Each glyph is rendered once per set and ratio (lists and lamps redraw often).
  static QHash<QString, QPixmap> cache;
  // The key holds glyph, set and ratio, so one glyph at two ratios has two entries; a failed
  // render returns before insert and is tried again on the next call.
  const QString key = QStringLiteral("%1/%2/%3").arg(int(g)).arg(large).arg(ratio);
  if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  const QSize size = glyph_size(g, large);
  QSvgRenderer svg(QString::fromLatin1(file_of(g)));
  if (!svg.isValid()) return {};
  QPixmap pm(size);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
  }
  // The pixmap keeps its device-pixel size and shows at size / ratio, so 64x32 at ratio 2 appears
  // as 32x16; a ratio of zero or less counts as 1.
  pm.setDevicePixelRatio(ratio > 0 ? ratio : 1.0);
  cache.insert(key, pm);
  return pm;
}

QIcon glyph_icon(Glyph g, bool large, qreal ratio) {
  QIcon icon;
  icon.addPixmap(glyph_pixmap(g, large, ratio));
  return icon;
}

}  // namespace lathmere::gui
