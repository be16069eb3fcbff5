// Name filters of the file list and the filters of the NC open and save dialogs.
#pragma once

#include <QString>
#include <QStringList>
#include <array>

namespace lathmere {

// The list filter for the text of the filter edit. extension is the machine's
// DefaultExtension (".nc"); it counts only when filter_files is on.
//   "" -> "*.nc" (or "*.*"), "12" -> "*12*.nc", "ab.nc" -> "*ab*.nc", "*" -> "*"
QString filter_from_text(const QString& filter_text, bool filter_files, const QString& extension);

// The list filter after the machine or its extension changed (and after clearing the
// filter edit). An empty result means no filter: all files.
QString apply_extension_filter(const QString& filter_text, bool filter_files,
                               const QString& extension);

// A dialog filter in the "description|pattern|description|pattern" form, and the
// default extension (without a dot, empty for none).
struct DialogFilter {
  QString filter;
  QString default_extension;
};
// "CNC", ".nc" -> "CNC Files (*.nc)|*.nc|All Files (*.*)|*.*", default extension "nc".
DialogFilter open_dialog_filter(const QString& description, const QString& extension);
DialogFilter save_dialog_filter(const QString& description, const QString& extension);
inline constexpr const char kSaveDialogTitle[] = "Save File";

// The same filter as name filters of a Qt file dialog: "CNC Files (*.nc)", "All Files (*)".
QStringList qt_name_filters(const QString& dialog_filter);

// True when a file name matches a list filter ("*" and "?" wildcards, without regard to
// case; an empty filter matches everything).
bool matches_list_filter(const QString& file_name, const QString& filter);

// The four column widths of the file list: 183, 50, 4 and 150 times the screen scale
// (truncated), each replaced by the matching entry of the ColumnSizes setting when that
// entry is a number above 0. Only the first four entries count.
std::array<int, 4> file_list_column_widths(const QString& column_sizes, double ui_scale);
// The ColumnSizes value: every width followed by a comma.
QString format_column_sizes(const std::array<int, 4>& widths);

}  // namespace lathmere
