// gui_screenshots OUT_FOLDER: the windows a developer looks at after changing them, as
// PNG files, each drawn by the window itself (QWidget::grab) over simulated machines:
//   main-multi.png      three machines, the first sending, one port that does not open
//   main-single.png     single-machine mode
//   find.png            the Replace dialog over the editor
//   message.png         a channel's not-saved question
//   files.png           the Files tab: a shortcut's folder, a filter, a selected file
//   shortcuts.png       the Directory Shortcuts dialog
//   print-columns.png   the Print Columns dialog
//   print-4col.pdf      a program printed in four columns
//   print-colour.pdf    the same in one column in the address colours
//   configuration.png   the Configuration dialog, Serial Format page
//   configuration-pageN.png   its other pages (2 Files ... 8 Advanced)
//   configuration-refused.png  a folder that does not exist, shown beside its field
//   app-settings.png    App Settings, the Colors page
//   app-settings-remote.png   App Settings, the Remote Control page
//   machines.png        the Machines dialog
//   german.png          the main window and the Configuration dialog after the German file
// Runs on the offscreen platform unless DISPLAY is set (run it under xvfb-run to see the
// desktop's fonts).
#include "desk.h"
#include "gui/app_settings_dialog.h"
#include "gui/configuration_dialog.h"
#include "gui/file_browser.h"
#include "gui/find_dialog.h"
#include "gui/machines_dialog.h"
#include "gui/print_program.h"
#include "gui/shortcut_dialogs.h"
#include "settings/ini_file.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <cstdio>

using namespace lathmere;
using namespace lathmere::test;

namespace {

// Output folder, set once in main from the first argument and used by both save helpers.
QString g_out;

// Pending events are processed first, so layout and repaint changes made just before are in the
// grab. Each written path is printed on stdout.
void save(QWidget* w, const QString& name) {
  QApplication::processEvents();
  const QPixmap p = w->grab();
  p.save(g_out + QLatin1Char('/') + name);
  std::printf("%s/%s\n", qPrintable(g_out), qPrintable(name));
}

// The main window with a dialog drawn where it stands over it.
void save_with(QWidget* window, QWidget* dialog, const QString& name) {
  QApplication::processEvents();
  QPixmap p = window->grab();
  QPainter painter(&p);
  // The dialog's offset is the difference of the two widgets' global positions. A window at (100,
  // 50) and a dialog at (620, 310) put the dialog's picture at (520, 260) on the window's.
  const QPoint at = dialog->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0));
  // Each top-level widget is grabbed on its own, so the dialog's grab is painted on top to show it
  // where it stands.
  painter.drawPixmap(at, dialog->grab());
  painter.end();
  p.save(g_out + QLatin1Char('/') + name);
  std::printf("%s/%s\n", qPrintable(g_out), qPrintable(name));
}

// A numbered program after three header lines: line i carries N i*10, X i*1.5, Y -(i mod 9).5 and
// F 200 + (i mod 5)*50. For i = 3 that is "N30 G01 X4.5 Y-3.5 F350". With the closing "M30" and
// "%" the result has lines + 5 lines.
QByteArray program(int lines) {
  QByteArray p = "%\r\nO2001 (FLANGE)\r\n(T1 12MM END MILL)\r\n";
  for (int i = 1; i <= lines; ++i)
    p += "N" + QByteArray::number(i * 10) + " G01 X" + QByteArray::number(i * 1.5) + " Y-" +
         QByteArray::number(i % 9) + ".5 F" + QByteArray::number(200 + i % 5 * 50) + "\r\n";
  return p + "M30\r\n%\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen is chosen only when neither a display nor a platform is given, so an explicit
  // QT_QPA_PLATFORM is kept.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Without an argument, pictures go to the current folder.
  g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  {
    // Colour rules for X, Y and F and bold for T make the editors show highlighting. The third
    // machine's device /dev/ttyUSB7 is expected not to open, giving the closed port in
    // main-multi.png.
    Desk desk("MultiServer=1\nSaveLastMachine=0\nUseColorHighlight=1\nAddress1=X\nColor1=clRed\nAddress2=Y\n"
              "Color2=clBlue\nAddress3=F\nColor3=clFuchsia\nAddress4=T\nBold4=1\n",
              sim_machine("Haas VF-2", "mill", "StartCommentChar=(\nEndCommentChar=)\nUseSubprograms=1\n") +
                  sim_machine("Okuma Lathe", "lathe", "OutputFilter=strip.lua\n") +
                  "[Router]\nCommDevice=/dev/ttyUSB7\n");
    desk.drip("mill", "milled.nc", 300);
    write_file(desk.d + "flange.nc", program(400));
    gui::MainWindow& w = desk.open();
    w.resize(1100, 720);
    // Channel 0 sends while channel 1 only loads, so the picture has one machine sending and
    // another holding a program.
    desk.ws->channel(0).send_file(desk.d + "flange.nc");
    desk.ws->channel(1).load_file(desk.d + "flange.nc");
    // This waits up to 20 s for the send's progress to pass 10, so the list shows a send under
    // way. The next call's condition is never true, so it lasts its whole 300 ms.
    wait_until([&] { return w.machine_list_model()->entry(0).progress >= 10; }, 20000);
    wait_until([] { return false; }, 300);
    save(&w, QStringLiteral("main-multi.png"));
    w.select_machine(1);
    wait_until([] { return false; }, 300);
    // The find dialog is a child of the window. start ties it to the lathe's editor, and find_next
    // selects the first "F250" before the picture is taken.
    auto* finder = w.findChild<gui::FindDialog*>();
    finder->start(w.frame(1)->editor(), true);
    finder->find_box()->setText(QStringLiteral("F250"));
    finder->replace_box()->setText(QStringLiteral("F300"));
    finder->find_next();
    finder->move(w.mapToGlobal(QPoint(520, 260)));
    save_with(&w, finder, QStringLiteral("find.png"));
    finder->hide();
    // Typing makes the lathe's program modified, so clear asks the not-saved question captured as
    // message.png. "No" then drops the edit.
    QTest::keyClicks(w.frame(1)->editor(), "(checked)");
    w.frame(1)->clear();
    gui::MessageDialog* box = nullptr;
    wait_until([&] { return (box = Desk::message_box()) != nullptr; }, 10000);
    // If no box appears within 10 s, that picture is skipped instead of using a null pointer.
    if (box) {
      box->move(w.mapToGlobal(QPoint(420, 300)));
      save_with(&w, box, QStringLiteral("message.png"));
      Desk::answer("No");
    }
    w.select_machine(0);
    w.open_configuration();
    gui::ConfigurationDialog* config = w.configuration_dialog();
    config->move(w.mapToGlobal(QPoint(180, 90)));
    save_with(&w, config, QStringLiteral("configuration.png"));
    // Page 0 was saved as configuration.png, so the other pages are numbered from 2.
    for (int page = 1; page < config->tree()->topLevelItemCount(); ++page) {
      config->tree()->setCurrentItem(config->tree()->topLevelItem(page));
      save_with(&w, config, QStringLiteral("configuration-page%1.png").arg(page + 1));
    }
    // The second page holds DefaultDir. The refused save keeps the dialog open with the problem
    // shown beside that field.
    config->tree()->setCurrentItem(config->tree()->topLevelItem(1));
    qobject_cast<QLineEdit*>(config->field(QStringLiteral("DefaultDir")))->setText(desk.d + "no-such-folder");
    config->save_machine_settings();
    save_with(&w, config, QStringLiteral("configuration-refused.png"));
    config->reject();
    w.open_app_settings();
    gui::AppSettingsDialog* app_settings = w.app_settings_dialog();
    app_settings->move(w.mapToGlobal(QPoint(260, 80)));
    app_settings->pages()->setCurrentIndex(1);
    save_with(&w, app_settings, QStringLiteral("app-settings.png"));
    app_settings->pages()->setCurrentIndex(3);
    save_with(&w, app_settings, QStringLiteral("app-settings-remote.png"));
    app_settings->reject();
    // The send on channel 0 is stopped, and the test waits until no machine is busy before the
    // Machines dialog opens.
    desk.ws->channel(0).stop();
    wait_until([&] { return desk.ws->busy_machine().isEmpty(); }, 10000);
    w.open_machines();
    gui::MachinesDialog* machines = w.machines_dialog();
    machines->move(w.mapToGlobal(QPoint(260, 140)));
    machines->list()->setCurrentRow(1);
    // Only the edit box's text changes; reject drops it, so no machine is renamed.
    machines->edit_box()->setText(QStringLiteral("Okuma LB3000"));
    save_with(&w, machines, QStringLiteral("machines.png"));
    machines->reject();
    // The demo German file is copied into the data folder, where the language box lists it. Saving
    // App Settings switches the texts before the configuration dialog is opened again.
    QFile::copy(QStringLiteral(LATHMERE_DEMO_DIR "/Deutsch.lang"), desk.d + "Deutsch.lang");
    w.open_app_settings();
    app_settings->language_box()->setCurrentText(QStringLiteral("Deutsch.lang"));
    app_settings->save_app_settings();
    app_settings->accept();
    w.open_configuration();
    config->move(w.mapToGlobal(QPoint(180, 90)));
    save_with(&w, config, QStringLiteral("german.png"));
    config->reject();
  }
  {
    // Single-machine mode: selecting machine 1 reloads channel 0 with it, so the wait is on
    // channel 0's port.
    Desk desk("MultiServer=0\nSaveLastMachine=0\n", sim_machine("Mazak QT", "mazak") + sim_machine("Haas ST-10", "st10"));
    gui::MainWindow& w = desk.open();
    w.resize(900, 600);
    w.select_machine(1);
    wait_until([&] { return desk.ws->channel(0).snapshot().port_open; }, 10000);
    wait_until([] { return false; }, 300);
    save(&w, QStringLiteral("main-single.png"));
  }
  {
    Desk desk("MultiServer=1\nSaveLastMachine=0\nMultiSelectFiles=1\n",
              sim_machine("Haas VF-2", "mill", "FilterFiles=1\nDefaultExt=.nc\n") + sim_machine("Okuma Lathe", "lathe"));
    // The subfolder under parts makes the view show a folder beside the files.
    QDir().mkpath(desk.d + "parts/old");
    for (const char* n : {"BRACKET.NC", "FLANGE-12.NC", "FLANGE-13.NC", "SHAFT.NC", "O1200.NC", "notes.txt"})
      write_file(desk.d + "parts/" + n, program(QByteArray(n).size() * 20));
    // DNC.ini is written again with a [Dirs] section whose Dir1 points at the parts folder, before
    // the window opens and reads it.
    write_file(desk.d + "DNC.ini", "[Lathmere]\nMultiServer=1\nSaveLastMachine=0\n[Dirs]\nDir1=Mill Parts," +
                                       desk.d.toUtf8() + "parts/\nDir2=Drives,\n" +
                                       sim_machine("Haas VF-2", "mill", "FilterFiles=1\nDefaultExt=.nc\n") +
                                       sim_machine("Okuma Lathe", "lathe"));
    gui::MainWindow& w = desk.open();
    w.resize(1100, 720);
    auto* tabs = w.findChild<QTabWidget*>(QStringLiteral("LeftPages"));
    tabs->setCurrentIndex(1);
    w.splitter()->setSizes({470, 630});
    gui::FileBrowser* b = w.file_browser();
    b->choose_shortcut(1);
    QTreeView* v = b->view();
    // The row is found by its displayed name rather than by a fixed position in the model.
    for (int r = 0; r < v->model()->rowCount(); ++r)
      if (v->model()->index(r, 0).data().toString() == QLatin1String("FLANGE-12.NC")) v->setCurrentIndex(v->model()->index(r, 0));
    b->load_selected();
    wait_until([&] { return !w.frame(0)->editor()->toPlainText().isEmpty(); }, 10000);
    wait_until([] { return false; }, 300);
    save(&w, QStringLiteral("files.png"));
    QTest::keyClicks(b->filter_edit(), QStringLiteral("FLANGE"));
    wait_until([] { return false; }, 200);
    save(&w, QStringLiteral("files-filtered.png"));
    // These dialogs live on the stack with the window as parent. They are shown and moved by hand,
    // and are destroyed at the end of the block.
    gui::DirectoriesDialog dirs(desk.d + "DNC.ini", &w);
    dirs.show();
    dirs.move(w.mapToGlobal(QPoint(300, 200)));
    save_with(&w, &dirs, QStringLiteral("shortcuts.png"));
    dirs.hide();
    gui::PrintColumnsDialog cols(&w);
    cols.set_columns(4);
    cols.show();
    cols.move(w.mapToGlobal(QPoint(420, 300)));
    save_with(&w, &cols, QStringLiteral("print-columns.png"));
    cols.hide();
    gui::PrintJob job;
    QString error;
    // BRACKET.NC is rewritten with a 500-line program and three header lines before it is printed.
    write_file(desk.d + "parts/BRACKET.NC", "%\r\nO1001\r\n(PN BRACKET-12)\r\n" + program(500));
    gui::print_job_from_file(desk.d + "parts/BRACKET.NC", 0, &job, &error);
    // set_print_to_pdf directs the next print_job to that PDF; the 4 passed to print_job is the
    // column count.
    w.set_print_to_pdf(g_out + QStringLiteral("/print-4col.pdf"));
    w.print_job(job, 4);
    std::printf("%s/print-4col.pdf\n", qPrintable(g_out));
    // The second job is coloured. Its colours start from read_editor_look on what IniFile reads at
    // none.ini, then the X, Y and comment rules are replaced and comments are bounded by
    // parentheses.
    job.colour = true;
    job.colours = read_editor_look(IniFile(g_out + QStringLiteral("/none.ini")).read()).colours;
    job.colours.address_rules[0] = make_address_rule(QStringLiteral("X"), 1, false, 0);
    job.colours.address_rules[1] = make_address_rule(QStringLiteral("Y"), 4, true, 0);
    job.colours.address_rules[kCommentRule] = make_comment_rule(2, false, 0);
    job.colours.StartCommentChar = QStringLiteral("(");
    job.colours.EndCommentChar = QStringLiteral(")");
    w.set_print_to_pdf(g_out + QStringLiteral("/print-colour.pdf"));
    w.print_job(job, 1);
    std::printf("%s/print-colour.pdf\n", qPrintable(g_out));
  }
  return 0;
}
