// Check File: does the editor hold exactly what a file holds?
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lathmere {

inline constexpr const char kNoTextInEditor[] = "No Text in Editor";
inline constexpr const char kFilesAreSame[] = "Files Are Same";
inline constexpr const char kFilesAreDifferentNote[] = "Files are different";
inline constexpr const char kCheckFileCaption[] = "Check File";
inline constexpr const char kFilesAreDifferentLabel[] = "Files Are Different";
inline constexpr const char kRunCompare[] = "Run Compare";
inline constexpr const char kBrindleNotFoundTitle[] = "Brindle not found";
inline constexpr const char kBrindleNotFoundText[] = "Need to install optional Brindle";

// The number of characters of the editor text as Check File counts it: every line
// followed by CR LF.
qint64 editor_text_size_with_breaks(const QStringList& lines);

// Same when the file's size equals that count and every line of the file equals the
// editor line of the same number (lines end at CR LF, LF or CR). Bytes map to characters
// one to one.
bool editor_matches_file(const QStringList& lines, const QByteArray& file);

enum class CheckFileResult { Same, Different, Unreadable };
// Reads the file; *error receives the system's text when it cannot be read.
CheckFileResult check_editor_against_file(const QStringList& lines, const QString& path,
                                          QString* error = nullptr);

}  // namespace lathmere
