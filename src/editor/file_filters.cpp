/*
 * Turns the filter edit's text and the machine's extension into wildcard patterns that FileList
 * checks through matches_list_filter. It also builds the pipe-separated open and save dialog
 * filters, which qt_name_filters splits into Qt name filters. It reads and writes the ColumnSizes
 * setting as well.
 */
#include "editor/file_filters.h"

#include <QRegularExpression>

namespace lathmere {

QString filter_from_text(const QString& t, bool filter_files, const QString& extension) {
  const QString e = filter_files ? extension : QString();
  const QString star = QStringLiteral("*");
  QString f;
  if (t.isEmpty()) {
    // With filter_files off, or no extension, an empty text lists every file.
    f = (filter_files && !e.isEmpty()) ? star + e : QStringLiteral("*.*");
  } else {
    const int dot = int(t.indexOf(QLatin1Char('.')));
    // Without a dot the text is wrapped in stars and the extension added. "12" with ".nc" gives
    // "*12*.nc", and "*" gives "***.nc", which the "***" replacement turns into "*.nc".
    if (dot < 0) {
      f = star + t + star + e;
      f.replace(QLatin1String("***"), star);
    } else {
      // With a dot, stars are removed from the part before it and that part is wrapped again. The
      // part from the dot on is kept as typed and the machine extension is ignored.
      QString name = t.left(dot);
      name.remove(QLatin1Char('*'));
      f = star + name + star + t.mid(dot);
    }
  }
  // Collapses doubled stars, e.g. ".nc" gives "**.nc" and then "*.nc".
  f.replace(QLatin1String("**"), star);
  return f;
}

QString apply_extension_filter(const QString& filter_text, bool filter_files,
                               const QString& extension) {
  if (!filter_text.isEmpty()) return filter_from_text(filter_text, filter_files, extension);
  if (filter_files && !extension.isEmpty()) return QLatin1Char('*') + extension;
  return QString();
}

namespace {

QString build_filter(const QString& description, const QString& ext) {
  const QString all = QStringLiteral("All Files (*.*)|*.*");
  // With no description only the all-files pair is offered.
  if (description.isEmpty()) return all;
  return description + QStringLiteral(" Files (*.") + ext + QStringLiteral(")|*.") + ext +
         QLatin1Char('|') + all;
}

QString remove_first_dot(QString ext) {
  const int dot = int(ext.indexOf(QLatin1Char('.')));
  if (dot >= 0) ext.remove(dot, 1);
  return ext;
}

}  // namespace

DialogFilter open_dialog_filter(const QString& description, const QString& extension) {
  QString ext = extension.isEmpty() ? QStringLiteral("*") : extension;
  // The dot is dropped only when there is a description. Without one, build_filter ignores ext,
  // and the default extension keeps its dot.
  if (!description.isEmpty()) ext = remove_first_dot(ext);
  return {build_filter(description, ext), ext};
}

DialogFilter save_dialog_filter(const QString& description, const QString& extension) {
  QString ext = remove_first_dot(extension);
  if (ext.isEmpty()) ext = QStringLiteral("*");
  // An empty or "*" extension gives no default extension.
  return {build_filter(description, ext), ext == QLatin1String("*") ? QString() : ext};
}

QStringList qt_name_filters(const QString& dialog_filter) {
  QStringList out;
  const QStringList parts = dialog_filter.split(QLatin1Char('|'));
  // Reads description and pattern two at a time; a last description without a pattern is dropped.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString pattern = parts.at(i + 1);
    // "*.*" names every file, also those without an extension.
    pattern.replace(QLatin1String("*.*"), QLatin1String("*"));
    pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
    QString description = parts.at(i);
    const int paren = int(description.indexOf(QLatin1Char('(')));
    // The description's own parenthesised pattern is cut and the converted one put back, so "All
    // Files (*.*)" becomes "All Files (*)".
    if (paren >= 0) description = description.left(paren).trimmed();
    out << description + QStringLiteral(" (") + pattern + QLatin1Char(')');
  }
  return out;
}

bool matches_list_filter(const QString& file_name, const QString& filter) {
  if (filter.isEmpty()) return true;
  // "*.*" names every file, also those without an extension.
  if (filter == QLatin1String("*.*") || filter == QLatin1String("*")) return true;
  const QRegularExpression re(
      QRegularExpression::wildcardToRegularExpression(filter),
      QRegularExpression::CaseInsensitiveOption);
  return re.match(file_name).hasMatch();
}

std::array<int, 4> file_list_column_widths(const QString& column_sizes, double ui_scale) {
  static constexpr int kDefaults[4] = {183, 50, 4, 150};
  std::array<int, 4> widths{};
  // The scaled defaults come first, e.g. 183 at 1.5 gives 274. Entries that do not parse, or are 0
  // or below, keep the default.
  for (int i = 0; i < 4; ++i) widths[size_t(i)] = int(kDefaults[i] * ui_scale);
  const QStringList parts = column_sizes.split(QLatin1Char(','));
  for (int i = 0; i < 4 && i < parts.size(); ++i) {
    bool ok = false;
    const int w = parts.at(i).trimmed().toInt(&ok);
    if (ok && w > 0) widths[size_t(i)] = w;
  }
  return widths;
}

QString format_column_sizes(const std::array<int, 4>& widths) {
  QString s;
  // {183, 50, 4, 150} gives "183,50,4,150,". The empty part after the last comma is beyond the
  // four entries file_list_column_widths reads.
  for (int w : widths) s += QString::number(w) + QLatin1Char(',');
  return s;
}

}  // namespace lathmere
