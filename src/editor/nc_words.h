// Words of NC lines: the number that follows an address, comments by the machine's
// delimiters, word spacing and sequence-number words.
#pragma once

#include <QString>

namespace lathmere {

// The characters that may make up the number after an address: TAB, "*", "+", "-",
// ".", "/" and the digits (so a number may be an expression such as 10/4).
bool is_number_char(QChar c);
// How many number characters follow from pos on.
int number_length_at(const QString& text, int pos);

// Where a comment sits in a line: from the first start delimiter through the first end
// delimiter, or to the end of the line when the end delimiter is empty or absent. No
// comment (position -1) when the start delimiter is empty or absent, or when the end
// delimiter comes before the start delimiter.
struct CommentSpan {
  int pos = -1;
  int length = 0;
  bool found() const { return pos >= 0; }
};
CommentSpan find_comment(const QString& line, const QString& start, const QString& end);

// The comment of a line for the renumbering and block tools: an empty end delimiter
// stands for ")".
QString extract_comment(const QString& line, const QString& start, const QString& end);
// The line without that comment; with an empty end delimiter the comment runs to the end.
QString strip_comment(const QString& line, const QString& start, const QString& end);

// A blank after every digit or "." that is directly followed by a capital letter,
// except between "(" and ")". N10G01X5.Y-2.F100 -> N10 G01 X5. Y-2. F100
QString add_word_spaces(const QString& line);
// Removes the characters up to code 32 from both ends.
QString trim_controls(const QString& text);

// Deletes every blank.
QString remove_all_spaces(const QString& line);

// A line that begins with "N": the number characters after it and the rest with its
// leading blanks removed. Any other line: no number, the whole line as the rest.
struct NWord {
  QString number;
  QString rest;
};
NWord split_n_word(const QString& line);

// Removes the first occurrence of the letter (outside the comment) with the number that
// follows it, trims the result and keeps the comment at the end.
QString remove_address_word(QChar letter, const QString& line, const QString& start,
                            const QString& end);

}  // namespace lathmere
