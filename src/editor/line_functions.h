// The line functions of the script library: NC word arithmetic and comment handling on
// one line ("_S" forms), and the same operations over a range of editor lines.
#pragma once

#include <QString>
#include <QStringList>

namespace lathmere {

// The comment delimiters the line functions use. A script library keeps one pair and
// updates it from the current machine before each use: an empty setting keeps the
// previous delimiter.
struct CommentDelimiters {
  QString start = QStringLiteral("(");
  QString end = QStringLiteral(")");
  void update(const QString& machine_start, const QString& machine_end) {
    if (!machine_start.isEmpty()) start = machine_start;
    if (!machine_end.isEmpty()) end = machine_end;
  }
};

// GetValue_S of an address that is absent or has no number.
inline constexpr double kValueNotFound = -9999.9999;

// "%8.4f", trimmed, trailing zeros removed, "0" after a final ".": 12 -> 12.0, 100.25 -> 100.25.
QString FormatNumber(double value);
// Shortest form with up to 15 significant digits; plain decimal (never an exponent) for
// magnitudes from 1e-15 below 1e21.
QString format_general(double value);

// The value of the number after the whole address (upper-cased) in S without comment and
// blanks, through the expression evaluator: X10/4 gives 2.5. kValueNotFound when absent.
double GetValue_S(const QString& address, const QString& s, const CommentDelimiters& d = {});
// The first character of address and its number replaced by FormatNumber(value).
QString ReplaceValue_S(const QString& address, double value, const QString& line);
// value added to the number after the first character of address.
QString Offset_S(const QString& address, double value, const QString& line,
                 const CommentDelimiters& d = {});
// The number after the first character of address multiplied by value (four decimals).
QString Scale_S(const QString& address, double value, const QString& line,
                const CommentDelimiters& d = {});
// Replaces the number after address by mode and writes it in the NumFormat style
// (NumFormat: style 100..999 fixed decimals without the point, below 100 general;
// modes 0 equal, 1 always, 2 less, 3 greater, 4 always incl. comment, 5 re-format).
QString ChangeV_S(const QString& address, double old_value, double new_value, int num_format,
                  const QString& s, const CommentDelimiters& d = {});
// Removes the word of the first character of address; "(" (the start delimiter) removes
// the comment.
QString Remove_S(const QString& address, const QString& line, const CommentDelimiters& d = {});
// Every blank out of the text before the comment; the result ends with CR LF.
QString StripSpaces_S(const QString& line, const CommentDelimiters& d = {});
// A blank between words (outside the comment and parentheses).
QString AddSpaces_S(const QString& line, const CommentDelimiters& d = {});
// X/Y and I/J rotated counter-clockwise by angle degrees about 0,0. A line in which one
// of these letters is not followed by a number (IF, WHILE, "X Y5") is returned unchanged.
QString Rotate_S(double angle, const QString& line, const CommentDelimiters& d = {});
bool HasAddress_S(const QString& address, const QString& line, const CommentDelimiters& d = {});
QString GetComment_S(const QString& line, const CommentDelimiters& d = {});
QString StripComment_S(const QString& line, const CommentDelimiters& d = {});
QString Front_S(const QString& s, const QString& line);
QString Rear_S(const QString& s, const QString& line);

// The operation record of the selection forms.
enum LineOperation : int {
  kOpNone = 0,
  kOpFront = 1,
  kOpRemove = 2,
  kOpRear = 3,
  kOpStripSpaces = 4,
  kOpAddSpaces = 5,
  kOpStripComment = 6,
  kOpChangeV = 7,
  kOpOffset = 8,
  kOpScale = 9,
  kOpReplaceValue = 10,
  kOpRotate = 11,
};
struct param_rec {
  int operation = kOpNone;
  QString address;      // the address, or the text of Front and Rear
  double value1 = 0;    // Offset, Scale, ReplaceValue value; Rotate angle; ChangeV old value
  double value2 = 0;    // ChangeV new value
  int num_format = 0;   // ChangeV
};

// The "_S" form of the operation on one line.
QString apply_line_operation(const param_rec& op, const QString& line,
                             const CommentDelimiters& d = {});

// Applies the operation to lines first..last (1-based, limited to the lines there are).
// A line ending the operation leaves (StripSpaces) is not kept: lines hold no breaks.
// reselect: the range spans more than one line and is to be selected again.
struct SelectionResult {
  int changed = 0;
  bool reselect = false;
};
SelectionResult apply_selection_operation(QStringList& lines, int first, int last,
                                          const param_rec& op, const CommentDelimiters& d = {});

}  // namespace lathmere
