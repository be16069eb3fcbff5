/*
 * Runs on the command line to pass a request to a program instance that is already running. It
 * sends either an open-file request or a current-machine question as compact JSON through
 * SingleInstance. The answer is then turned into printed output and an exit code.
 */
#include "app/desktop_messages.h"

#include "app/single_instance.h"
#include "settings/command_line.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace lathmere {

// The key "machine" is left out when no machine is named; for example {"open":"a.nc","cwd":"/w"}.
QByteArray open_file_request(const QString& file, const QString& machine, const QString& working_folder) {
  QJsonObject o;
  o.insert(QStringLiteral("open"), file);
  if (!machine.isEmpty()) o.insert(QStringLiteral("machine"), machine);
  o.insert(QStringLiteral("cwd"), working_folder);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray current_machine_request() { return R"({"ask":"current-machine"})"; }

int run_desktop_message(const CommandLine& cl, const QString& data_folder, QTextStream& out, QTextStream& err) {
  const QByteArray request = cl.askCurrentMachine ? current_machine_request()
                                                  : open_file_request(cl.openFile, cl.openMachine, QDir::currentPath());
  QByteArray answer;
  QString error;
  // Exit code 1 means the request could not be delivered at all.
  if (!SingleInstance::send_message(SingleInstance::runtime_folder(), SingleInstance::key_for(data_folder), request,
                                    &answer, &error)) {
    err << "lathmere: " << error << " (data folder " << data_folder << ")\n";
    return 1;
  }
  if (answer == "ok") return 0;
  // An answer that is not a JSON object yields an empty object, so it falls through to the refusal
  // below and is printed raw.
  const QJsonObject o = QJsonDocument::fromJson(answer).object();
  if (o.contains(QStringLiteral("current_machine"))) {
    out << o.value(QStringLiteral("current_machine")).toString() << "\n";
    return 0;
  }
  err << "lathmere: the running program refused the request: "
      << (o.contains(QStringLiteral("error")) ? o.value(QStringLiteral("error")).toString() : QString::fromUtf8(answer))
      << "\n";
  // Exit codes: 0 accepted or answered, 1 not delivered, 2 refused.
  return 2;
}

}  // namespace lathmere
