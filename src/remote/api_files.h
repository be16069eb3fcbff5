// The files the JSON API shows and sends: only what lies inside a machine's read or save
// folder. A name from a client is taken relative to its folder; ".." parts, absolute paths
// elsewhere and symbolic links that lead out are refused, so no request can list, read or
// send a file outside the machines' folders.
//
// Threading: any thread; every call reads the file system afresh.
// Errors: confined_path() returns an empty string for a name that leaves its folder; the
// listing and the view say what went wrong in *error.
#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

namespace lathmere {

// `name` inside `root` (a folder): relative names are taken in `root`; an absolute name
// must lie in it. The cleaned absolute path, or "" when it leaves `root` (after following
// symbolic links of the part that exists) or `root` is empty.
QString confined_path(const QString& root, const QString& name);

struct FolderEntry {
  QString name;
  bool folder = false;
  qint64 size = 0;
  QDateTime modified;  // UTC
};

// The visible subfolders (first) and files of `folder`, each group by name; files whose
// name does not match `mask` (a glob, "*" for all) are left out. At most `limit` entries;
// *truncated says whether there were more. False (and *error) when the folder cannot be read.
bool list_folder(const QString& folder, const QString& mask, int limit, std::vector<FolderEntry>* entries,
                 bool* truncated, QString* error);

// The text of a file for viewing: its first `limit` bytes, as UTF-8 when they are, else as
// Latin-1 (one character per byte). False (and *error) when it cannot be read.
bool view_file(const QString& path, qint64 limit, QString* text, qint64* size, bool* truncated, QString* error);

}  // namespace lathmere
