// Where DNC.ini, the language files and relative script names live.
#pragma once

#include <QString>

namespace lathmere {

struct DataFolderInputs {
  QString commandLineDir;   // --data-dir DIR
  QString environmentDir;   // $LATHMERE_DATA_DIR
  QString executableDir;    // the folder of the program file
  QString xdgConfigHome;    // $XDG_CONFIG_HOME (empty: $HOME/.config)
  QString home;             // $HOME
};

// The first of: --data-dir, $LATHMERE_DATA_DIR, the executable's folder when it holds
// DNC.ini, $XDG_CONFIG_HOME/lathmere. Absolute, ending with the native separator.
QString resolve_data_folder(const DataFolderInputs& in);

// The inputs of this process (environment and executable folder).
DataFolderInputs current_data_folder_inputs(const QString& commandLineDir);

// data_folder + "DNC.ini", matched without regard to case when the folder holds such a file.
QString dnc_ini_path(const QString& data_folder);

// A folder or file setting as the program uses it: an absolute path stays as it is, a
// relative one (a portable workspace) is taken inside data_folder.
QString resolve_in_data_folder(const QString& path, const QString& data_folder);

// Names from settings, machines and clients may use either separator.
bool has_folder_part(const QString& path);
// The file name part of a path (after the last separator of either kind).
QString file_part(const QString& path);
// The folder part of a path with its trailing separator; empty when there is none.
QString folder_part(const QString& path);
// The path with every "\" turned into "/".
QString with_slashes(const QString& path);

}  // namespace lathmere
