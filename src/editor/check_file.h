// Check File: does the editor hold exactly what a file holds?
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lathmere {

class IniDocument;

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

// Where a sibling product of the same maker is installed. This platform keeps no product
// registry: the folder is the application setting "<product>Path" (BrindlePath for
// Brindle), and the program's own folder when that is empty. Always ends with a
// separator.
QString find_product_folder(const IniDocument& ini, const QString& product,
                            const QString& program_folder);

// The compare tool Brindle in a folder: Brindle.exe, or Brindle where programs carry no
// extension. Empty when the folder has neither ("Brindle not found").
QString find_brindle_program(const QString& folder);
inline constexpr const char kBrindleArgument[] = "/B";

enum class CheckFileResult { Same, Different, Unreadable };
// Reads the file; *error receives the system's text when it cannot be read.
CheckFileResult check_editor_against_file(const QStringList& lines, const QString& path,
                                          QString* error = nullptr);

}  // namespace lathmere
