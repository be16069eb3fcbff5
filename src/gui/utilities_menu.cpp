/*
 * Starts outside programs. start_program launches one detached, UtilitiesMenu maps numbered menu
 * items to the entries of a utilities INI file, and CompareDialog starts the compare tool. A menu
 * item emits context_needed so the connected window fills in the current file and selection. run
 * then picks the target file, resolves the program, and either hands a script on or starts the
 * program. Failures are reported through a message signal, and run then returns an empty launch.
 */
#include "gui/utilities_menu.h"

#include "editor/check_file.h"
#include "settings/ini_file.h"
#include "settings/language.h"

#include <QAction>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

namespace lathmere::gui {

bool start_program(const QString& program, const QStringList& arguments, const QString& working_dir,
                   QString* error) {
  // The QProcess object only carries settings; startDetached launches a process that outlives it.
  // Standard input is the null device so the child never waits on input from this process.
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  if (!working_dir.isEmpty()) process.setWorkingDirectory(working_dir);
  process.setStandardInputFile(QProcess::nullDevice());
  if (process.startDetached()) return true;
  if (error) *error = process.errorString();
  return false;
}

// ---------------------------------------------------------------- utilities

UtilitiesMenu::UtilitiesMenu(QMenu* menu, QString data_folder, QString app_dir, QObject* parent)
    : QObject(parent), data_folder_(std::move(data_folder)), app_dir_(std::move(app_dir)) {
  // Items are created hidden with placeholder text; load() sets captions and visibility, so run
  // before load() reads a default-constructed table.
  for (int i = 0; i < kUtilityCount; ++i) {
    QAction* a = menu->addAction(QStringLiteral("Utility%1").arg(i + 1));
    a->setObjectName(QStringLiteral("Utility%1").arg(i + 1));
    a->setVisible(false);
    // context_needed passes a pointer to a local Context that a receiver fills in before run reads
    // it; this only works with a direct connection.
    connect(a, &QAction::triggered, this, [this, i] {
      Context c;
      emit context_needed(&c);
      run(i + 1, c);
    });
    items_[size_t(i)] = a;
  }
}

void UtilitiesMenu::load() {
  // Reads the utilities file from the data folder on each call and replaces the whole table and
  // every item's caption and visibility.
  table_ = load_utilities(IniFile(QDir(data_folder_).filePath(QLatin1String(kUtilitiesFileName))).read());
  for (int i = 0; i < kUtilityCount; ++i) {
    const UtilityEntry& e = table_.entries[size_t(i)];
    items_[size_t(i)]->setText(e.caption);
    items_[size_t(i)]->setVisible(e.visible);
  }
}

QAction* UtilitiesMenu::item(int n) const { return n >= 1 && n <= kUtilityCount ? items_[size_t(n - 1)] : nullptr; }

UtilityLaunch UtilitiesMenu::run(int n, const Context& context) {
  if (n < 1 || n > kUtilityCount) return {};
  const UtilityEntry& e = table_.entries[size_t(n - 1)];
  const UtilityFile target = utility_target_file(e.mode, context.nc_filename, context.selected_files);
  // A refused target means the entry's mode needs a file and none was available; the user is told
  // and nothing starts.
  if (target.refused) {
    emit message(lang(T_NO_FILE_SELECTED), QString(), 0);
    return {};
  }
  UtilityLaunch launch = plan_utility(e.program, app_dir_, target.file);
  // An empty program name or a program that does not exist stops here, before anything is started.
  if (e.program.isEmpty() || !launch.program_exists()) {
    emit message(lang(T_CANT_FIND), QDir::toNativeSeparators(launch.program), 0);
    return {};
  }
  // Scripts are not started as processes; run_script hands the path on, and the launch is still
  // returned as a success.
  if (launch.kind == UtilityLaunch::Script) {
    emit run_script(launch.program);
    return launch;
  }
  QString error;
  // The single argument is its own list entry, so spaces in it reach the program unchanged.
  if (!start_program(launch.program, {launch.argument}, launch.working_dir, &error)) {
    emit message(lang(T_CANT_FIND), QDir::toNativeSeparators(launch.program) + QStringLiteral(": ") + error, 0);
    return {};
  }
  return launch;
}

// ---------------------------------------------------------------- the compare dialog

CompareDialog::CompareDialog(QString ini_path, QString app_dir, QWidget* parent)
    : QDialog(parent), ini_path_(std::move(ini_path)), app_dir_(std::move(app_dir)) {
  setObjectName(QStringLiteral("TCompareForm"));
  setWindowTitle(QString::fromLatin1(kCheckFileCaption));
  auto* label = new QLabel(QString::fromLatin1(kFilesAreDifferentLabel), this);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  auto* run = new QPushButton(QString::fromLatin1(kRunCompare), this);
  run->setObjectName(QStringLiteral("RunCompareButton"));
  run->setDefault(true);
  auto* cancel = new QPushButton(lang(T_CANCEL), this);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  connect(run, &QPushButton::clicked, this, [this] {
    // The dialog closes only when the tool started; on failure it stays open after message has
    // been emitted.
    if (run_compare()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(run);
  row->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addLayout(row);
}

bool CompareDialog::run_compare() {
  // The tool's folder comes from the INI file or app_dir as find_product_folder decides; an empty
  // program path means the tool was not found.
  const QString folder = find_product_folder(IniFile(ini_path_).read(), QStringLiteral("Brindle"), app_dir_);
  const QString program = find_brindle_program(folder);
  if (program.isEmpty()) {
    emit message(QString::fromLatin1(kBrindleNotFoundTitle), QString::fromLatin1(kBrindleNotFoundText), 0);
    return false;
  }
  QString error;
  if (!start_program(program, {QString::fromLatin1(kBrindleArgument)}, QString(), &error)) {
    emit message(QString::fromLatin1(kBrindleNotFoundTitle), program + QStringLiteral(": ") + error, 0);
    return false;
  }
  return true;
}

}  // namespace lathmere::gui
