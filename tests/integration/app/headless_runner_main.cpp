// Runs the headless program on a data folder: engine_headless_runner DATA_FOLDER.
#include "app/headless.h"

#include <QCoreApplication>
#include <QDir>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Without a data folder argument the runner exits with 2 before building any options.
  if (argc < 2) return 2;
  lathmere::HeadlessOptions o;
  // The folder is made absolute and given a trailing slash, since file names are appended to it
  // directly.
  o.data_folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + QLatin1Char('/');
  const QString actions = qEnvironmentVariable("LATHMERE_DEMO_START");
  // LATHMERE_DEMO_START holds actions separated by ';'; empty items, such as one after a trailing
  // ';', are dropped.
  for (const QString& a : actions.split(QLatin1Char(';'), Qt::SkipEmptyParts)) o.start_actions << a;
  return lathmere::run_headless(o);
}
