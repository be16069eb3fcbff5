// The desktop messages as a command: `lathmere --open FILE [--machine NAME]` and
// `lathmere --current-machine` hand their request to the program running on the data
// folder over its single-instance socket (single_instance.h has the message format) and
// end. The requests are built here too, for any other client.
//
// Threading: blocking, for a short-lived command-line process (waits at most 3 s).
// Errors: the exit status (0 done, 1 no program answered, 2 refused) and a line on `err`.
#pragma once

#include <QByteArray>
#include <QString>

class QTextStream;

namespace lathmere {

struct CommandLine;

// {"open": FILE, "machine": NAME, "cwd": DIR} (no "machine" when empty).
QByteArray open_file_request(const QString& file, const QString& machine, const QString& working_folder);
// {"ask": "current-machine"}
QByteArray current_machine_request();

// Sends the request the command line asks for (--open or --current-machine) to the
// program on `data_folder`; the current machine's name goes to `out`.
int run_desktop_message(const CommandLine& cl, const QString& data_folder, QTextStream& out, QTextStream& err);

}  // namespace lathmere
