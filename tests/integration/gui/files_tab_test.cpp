// The Files tab and the File menu's tools on the offscreen platform, over simulated
// machines: the filter rules as typed, F2, the shortcut dropdown and its dialogs, Load from
// the list and File > Load..., renumbering, Check File, printing into a PDF read back with
// pdftotext, and a utility's program started with exactly its argument.
#include "channel_call.h"
#include "desk.h"
#include "editor/file_list.h"
#include "editor/print_layout.h"
#include "gui/file_browser.h"
#include "gui/print_program.h"
#include "gui/shortcut_dialogs.h"
#include "gui/utilities_menu.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QDropEvent>
#include <QMimeData>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <memory>

namespace lathmere::test {
namespace {

using gui::FileBrowser;
using gui::MachineFrame;

// Returns the editor's whole text as shown, so its line ends are "\n" even where the loaded file
// used CRLF.
QString editor_text(MachineFrame* f) { return f->editor()->toPlainText(); }

// Selects the list's row named `name` as a click does.
bool select_in_list(FileBrowser* b, const QString& name) {
  // Matches the exact display text of column 0 in the view's top-level rows only, and makes that
  // row current as a click would; nothing is loaded or opened. Returns false when no row matches,
  // which callers assert on.
  QTreeView* v = b->view();
  for (int r = 0; r < v->model()->rowCount(); ++r) {
    const QModelIndex i = v->model()->index(r, 0);
    if (i.data().toString() == name) {
      v->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

// Joins the text of every label in the visible message box with '|', so a contains() check finds a
// message whichever label holds it. The result is empty when no box is showing.
QString message_text() {
  gui::MessageDialog* m = Desk::message_box();
  if (!m) return {};
  QStringList texts;
  for (QLabel* l : m->findChildren<QLabel*>()) texts << l->text();
  return texts.join('|');
}

// Returns the first visible top-level widget of type T. Hidden dialogs are skipped, so one already
// closed by an earlier step is never returned.
template <typename T>
T* open_dialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// ---------------------------------------------------------------- filter

TEST(FilesTab, TypedFilterBecomesTheListFilterByTheMachinesSettings) {
  // Machine 0 filters by its extension, machine 1 does not.
  Desk desk("MultiServer=1\nSaveLastMachine=0\n",
            sim_machine("Mill", "mill", "FilterFiles=1\nDefaultExt=.nc\n") + sim_machine("Lathe", "lathe", "DefaultExt=.nc\n"));
  // Machine 0 filters by its extension and machine 1 does not, so each typed text is checked
  // against both settings.
  gui::MainWindow& w = desk.open();
  FileBrowser* b = w.file_browser();
  struct Case {
    int machine;
    const char* typed;
    const char* filter;
  };
  // For example "12" on machine 0 becomes "*12*.nc", and on machine 1 "*12*". A typed name with
  // its own extension, such as "PART.TXT", keeps that extension on both machines. Empty text gives
  // the extension filter on machine 0 and no filter on machine 1.
  const Case cases[] = {
      {0, "", "*.nc"},           {1, "", ""},  // every file
      {0, "12", "*12*.nc"},      {1, "12", "*12*"},
      {0, "*", "*.nc"},          {1, "*", "*"},
      {0, "PART.TXT", "*PART*.TXT"}, {1, "PART.TXT", "*PART*.TXT"},
      {0, "ab.nc", "*ab*.nc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " on machine " + std::to_string(c.machine));
    // The machine is switched before the edit is cleared and retyped, so the filter is rebuilt
    // under that machine's settings.
    w.select_machine(c.machine);
    b->filter_edit()->clear();
    QTest::keyClicks(b->filter_edit(), c.typed);
    EXPECT_EQ(b->filter(), QString(c.filter));
  }
}

TEST(FilesTab, F2AnywhereInTheWindowClearsTheFilterToTheMachinesExtension) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill", "FilterFiles=1\nDefaultExt=.nc\n"));
  gui::MainWindow& w = desk.open();
  FileBrowser* b = w.file_browser();
  QTest::keyClicks(b->filter_edit(), "12");
  ASSERT_EQ(b->filter(), "*12*.nc");
  // The window is made active and F2 goes to the editor rather than the filter edit, so the check
  // shows that F2 works anywhere in the window.
  QApplication::setActiveWindow(&w);
  w.frame(0)->editor()->setFocus();
  QTest::keyClick(w.frame(0)->editor(), Qt::Key_F2);
  EXPECT_TRUE(b->filter_edit()->text().isEmpty());
  EXPECT_EQ(b->filter(), "*.nc");
}

TEST(FilesTab, AFileSavedIntoTheShownFolderAppearsAndTheSelectionStays) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  QDir().mkpath(desk.d + "nc");
  ASSERT_TRUE(write_file(desk.d + "nc/A.NC", "G01\r\n"));
  gui::MainWindow& w = desk.open();
  FileBrowser* b = w.file_browser();
  b->show_folder(desk.d + "nc");
  ASSERT_TRUE(select_in_list(b, "A.NC"));
  // The second file is written after the list is shown, so it can only appear through the list
  // following changes in the folder.
  ASSERT_TRUE(write_file(desk.d + "nc/RECEIVED.NC", "G00\r\n"));
  // Waits for both rows, A.NC and RECEIVED.NC, before checking that the row added to the model has
  // not moved the selection off A.NC.
  EXPECT_TRUE(wait_until([&] { return b->view()->model()->rowCount() == 2; }, 10000));
  EXPECT_EQ(b->selected_item(), QDir(desk.d + "nc").filePath("A.NC"));
  EXPECT_EQ(b->view()->currentIndex().data().toString(), "A.NC");
}

// ---------------------------------------------------------------- shortcuts

TEST(FilesTab, ShortcutDropdownOpensFoldersAndTheDrivesView) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  QDir().mkpath(desk.d + "parts");
  // The DNC.ini written next replaces the one from the Desk constructor, and it is read when
  // open() loads the workspace.
  ASSERT_TRUE(write_file(desk.d + "parts/A1.NC", "G01\r\n"));
  // A value without a comma is no shortcut; an empty path is the drives view.
  ASSERT_TRUE(write_file(desk.d + "DNC.ini", "[Lathmere]\nMultiServer=1\nSaveLastMachine=0\n[Dirs]\nDir1=Parts," +
                                                 desk.d.toUtf8() + "parts/\nDir2=NoComma\nDir3=All Drives,\nDir4=Gone," +
                                                 desk.d.toUtf8() + "gone/\n" + sim_machine("Mill", "mill")));
  gui::MainWindow& w = desk.open();
  FileBrowser* b = w.file_browser();
  QComboBox* dd = b->shortcut_dropdown();
  // Four entries: a blank one at index 0, then PARTS, ALL DRIVES and GONE. NoComma is dropped, and
  // descriptions are shown in upper case.
  ASSERT_EQ(dd->count(), 4);
  EXPECT_EQ(dd->itemText(0), "");
  EXPECT_EQ(dd->itemText(1), "PARTS");
  EXPECT_EQ(dd->itemText(2), "ALL DRIVES");

  b->choose_shortcut(1);
  EXPECT_EQ(QDir(b->folder()), QDir(desk.d + "parts"));
  EXPECT_TRUE(select_in_list(b, "A1.NC"));
  // The window title shows the shown folder with native separators.
  EXPECT_TRUE(w.windowTitle().contains(QDir::toNativeSeparators(desk.d + "parts"))) << w.windowTitle().toStdString();

  b->choose_shortcut(2);
  EXPECT_TRUE(b->drives_view());
  // On this platform the drives view lists the root "/" as a row, and column 1 has an empty
  // header.
  EXPECT_TRUE(select_in_list(b, "/"));
  EXPECT_EQ(b->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "");

  // A shortcut whose folder is gone leaves no shortcut chosen.
  b->choose_shortcut(3);
  // A shortcut whose folder no longer exists leaves the dropdown back on the blank entry.
  EXPECT_EQ(dd->currentIndex(), 0);

  // Up One Level from a folder of the shortcut: the parent, no shortcut; back in: PARTS.
  b->choose_shortcut(1);
  // From parts, Up One Level goes to the data folder. That folder matches no shortcut, so the
  // dropdown shows the blank entry.
  b->level_up();
  EXPECT_EQ(QDir(b->folder()), QDir(desk.d));
  EXPECT_EQ(dd->currentIndex(), 0);
  ASSERT_TRUE(select_in_list(b, "parts"));
  // Opening parts from the list matches the PARTS shortcut again, so the dropdown follows the
  // folder and not only direct choices.
  b->load_selected();  // Load of a folder opens it
  EXPECT_EQ(QDir(b->folder()), QDir(desk.d + "parts"));
  EXPECT_EQ(dd->currentIndex(), 1);
}

TEST(ShortcutDialogs, SaveWritesTheSectionAndTheDropdownFollowsCancelDropsMoves) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  // Overwrites the constructor's DNC.ini with two shortcuts before open() reads it, so the dialog
  // starts with rows One and Two.
  ASSERT_TRUE(write_file(desk.d + "DNC.ini", "[Lathmere]\nMultiServer=1\nSaveLastMachine=0\n[Dirs]\nDir1=One,/a/\nDir2=Two,/b/\n" +
                                                 sim_machine("Mill", "mill")));
  gui::MainWindow& w = desk.open();
  w.open_directories();
  auto* d = open_dialog<gui::DirectoriesDialog>();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->rows().size(), 2u);
  EXPECT_EQ(d->grid()->horizontalHeaderItem(1)->text(), "Link to Path");

  // Moved and cancelled: the grid is DNC.ini's again.
  EXPECT_TRUE(d->move_row(0, +1));
  EXPECT_EQ(d->rows()[0].description, "Two");
  // Cancel drops the unsaved move, so rows() matches the file's order again.
  d->reject();
  EXPECT_EQ(d->rows()[0].description, "One");

  // Added through the Add dialog (its path normalized), moved up, saved.
  w.open_directories();
  d = open_dialog<gui::DirectoriesDialog>();
  ASSERT_NE(d, nullptr);
  d->findChild<QPushButton*>("AddButton")->click();
  auto* add = open_dialog<gui::ShortcutDialog>();
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->windowTitle(), "Add Shortcut");
  add->description_edit()->setText("Lathe Parts");
  add->path_edit()->setText("/srv/nc/lathe");
  add->accept();
  ASSERT_EQ(d->rows().size(), 3u);
  // A trailing '/' is added to the typed path.
  EXPECT_EQ(d->rows()[2].path, "/srv/nc/lathe/");
  EXPECT_TRUE(d->move_row(2, -1));
  // Row 0 cannot move up, so move_row reports false and the order stays as it is.
  EXPECT_FALSE(d->move_row(0, -1));
  ASSERT_TRUE(d->save());
  const QByteArray ini = read_file(desk.d + "DNC.ini");
  // After the moves the order is One, Lathe Parts, Two, saved as Dir1 to Dir3. The machine
  // sections around [Dirs] are kept, as the [Mill] check shows.
  EXPECT_TRUE(ini.contains("[Dirs]\nDir1=One,/a/\nDir2=Lathe Parts,/srv/nc/lathe/\nDir3=Two,/b/\n")) << ini.toStdString();
  EXPECT_TRUE(ini.contains("[Mill]"));
  QComboBox* dd = w.file_browser()->shortcut_dropdown();
  ASSERT_EQ(dd->count(), 4);
  EXPECT_EQ(dd->itemText(2), "LATHE PARTS");
}

TEST(ShortcutDialogs, SaveThatCannotWriteSaysWhyAndStaysOpen) {
  QTemporaryDir dir;
  // A folder sits at the file's path, so writing DNC.ini there fails.
  QDir().mkpath(dir.path() + "/DNC.ini");  // a folder where the file should be
  gui::DirectoriesDialog d(dir.path() + "/DNC.ini");
  d.show();
  d.add_row({"Parts", "/nc/"});
  EXPECT_FALSE(d.save());
  EXPECT_FALSE(d.last_error().isEmpty());
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.rows().size(), 1u);
  // The failed save leaves the folder in place, neither removed nor replaced by a file.
  EXPECT_TRUE(QFileInfo(dir.path() + "/DNC.ini").isDir());
  ASSERT_NE(Desk::message_box(), nullptr);
  Desk::message_box()->close();
}

// ---------------------------------------------------------------- Load

TEST(Load, SelectedFileGoesIntoTheCurrentMachinesEditorNothingSelectedIsSaid) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n",
            sim_machine("Mill", "mill") + sim_machine("Lathe", "lathe"));
  QDir().mkpath(desk.d + "nc");
  ASSERT_TRUE(write_file(desk.d + "nc/SHAFT.NC", "%\r\nO1000\r\nG01X5\r\nM30\r\n"));
  gui::MainWindow& w = desk.open();
  w.select_machine(1);
  FileBrowser* b = w.file_browser();
  b->show_folder(desk.d + "nc");
  // Nothing is selected yet, so Load shows a box, and answering OK lets the test go on.
  b->button("GetButton")->click();
  EXPECT_TRUE(Desk::answer("OK"));  // "No File Selected"

  ASSERT_TRUE(select_in_list(b, "SHAFT.NC"));
  b->button("GetButton")->click();
  // CRLF in the file becomes "\n" in the editor, with no trailing newline after M30.
  ASSERT_TRUE(wait_until([&] { return editor_text(w.frame(1)) == "%\nO1000\nG01X5\nM30"; }))
      << editor_text(w.frame(1)).toStdString();
  // Machine 1 was selected, so machine 0's editor stays empty.
  EXPECT_TRUE(editor_text(w.frame(0)).isEmpty());
  EXPECT_TRUE(wait_until([&] { return w.frame(1)->file_box()->text().endsWith("SHAFT.NC"); }));
}

TEST(Load, MenuLoadUnderAutoServeIsRefusedWithABoxAndNoDialog) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Router", "router", "AutoServe=1\n"));
  gui::MainWindow& w = desk.open();
  // Waits until the channel's snapshot reports auto serve as on, so the refusal below comes from
  // the setting and not from timing.
  ASSERT_TRUE(wait_until([&] { return desk.ws->channel(0).snapshot().auto_serve; }));
  w.action("LoadAction")->trigger();
  ASSERT_TRUE(wait_until([] { return Desk::message_box() != nullptr; }, 5000));
  EXPECT_TRUE(message_text().contains("Must Turn Off Auto Serve to Load File")) << message_text().toStdString();
  // The refusal comes before any file dialog opens.
  EXPECT_EQ(open_dialog<QFileDialog>(), nullptr);
  Desk::message_box()->close();
}

TEST(Load, MenuLoadOffersTheMachinesExtensionAndLoadsTheChosenFile) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill", "DefaultExt=.nc\n"));
  ASSERT_TRUE(write_file(desk.d + "PART.NC", "G00X0\r\n"));
  gui::MainWindow& w = desk.open();
  w.action("LoadAction")->trigger();
  auto* d = open_dialog<QFileDialog>();
  ASSERT_NE(d, nullptr);
  // The dialog offers the machine's DefaultExt as the first filter and every file as the second.
  EXPECT_EQ(d->nameFilters(), (QStringList{"CNC Files (*.nc)", "All Files (*)"}));
  // Emitting fileSelected does what choosing the file in the dialog would, without driving the
  // dialog's widgets.
  emit d->fileSelected(desk.d + "PART.NC");
  d->close();
  EXPECT_TRUE(wait_until([&] { return editor_text(w.frame(0)) == "G00X0"; }));
}

TEST(Load, SaveAsAsksForTheNameWithTheMachinesFilterAndWritesTheText) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill", "DefaultExt=.nc\n"));
  ASSERT_TRUE(write_file(desk.d + "A.NC", "G01X1\r\nM30\r\n"));
  gui::MainWindow& w = desk.open();
  desk.ws->channel(0).load_file(desk.d + "A.NC");
  ASSERT_TRUE(wait_until([&] { return editor_text(w.frame(0)) == "G01X1\nM30"; }));
  w.action("SaveAsAction")->trigger();
  QFileDialog* d = nullptr;
  // The save dialog can appear after the trigger returns, so it is waited for rather than looked
  // up once.
  ASSERT_TRUE(wait_until([&] { return (d = open_dialog<QFileDialog>()) != nullptr; }, 10000));
  EXPECT_EQ(d->windowTitle(), "Save File");
  EXPECT_EQ(d->nameFilters(), (QStringList{"CNC Files (*.nc)", "All Files (*)"}));
  EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
  emit d->fileSelected(desk.d + "B.nc");
  d->close();
  ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(desk.d + "B.nc"); }));
  // The file is written with CRLF line ends even though the editor holds "\n".
  EXPECT_EQ(read_file(desk.d + "B.nc"), "G01X1\r\nM30\r\n");
  EXPECT_TRUE(wait_until([&] { return w.frame(0)->file_box()->text().endsWith("B.nc"); }));
}

TEST(Load, MazatrolMachineHandsTheFileToItsLoaderWhichChecksIt) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mazak", "mazak", "FileType=2\n"));
  ASSERT_TRUE(write_file(desk.d + "NOTMAZ.NC", "G01X1\r\nM30\r\n"));
  gui::MainWindow& w = desk.open();
  FileBrowser* b = w.file_browser();
  b->show_folder(desk.d);
  ASSERT_TRUE(select_in_list(b, "NOTMAZ.NC"));
  // FileType=2 sends the load through the Mazatrol loader, which refuses this text file. Its box
  // shows, and the editor stays empty.
  b->load_selected();
  // The Mazatrol check refuses a text file (the text loader would have loaded it).
  ASSERT_TRUE(wait_until([] { return Desk::message_box() != nullptr; }, 10000));
  Desk::message_box()->close();
  EXPECT_TRUE(editor_text(w.frame(0)).isEmpty());
}

// ---------------------------------------------------------------- Renumber, Check File

TEST(Tools, RenumberAndCheckFileOnTheCurrentMachine) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n",
            sim_machine("Mill", "mill", "RenumberStart=10\nRenumberIncrement=10\nIncludeComments=1\n"));
  ASSERT_TRUE(write_file(desk.d + "P.NC", "%\r\nO1000\r\nG90 G54\r\nN5 G00 X0 Y0 (APPROACH)\r\nM30\r\n"));
  gui::MainWindow& w = desk.open();
  FileBrowser* b = w.file_browser();
  b->show_folder(desk.d);
  ASSERT_TRUE(select_in_list(b, "P.NC"));
  b->load_selected();
  ASSERT_TRUE(wait_until([&] { return editor_text(w.frame(0)).startsWith("%"); }));

  // Right after loading, the editor matches the file on disk, so Check File reports them the same
  // in a box.
  w.check_file();
  ASSERT_TRUE(wait_until([] { return Desk::message_box() != nullptr; }, 10000));
  EXPECT_TRUE(message_text().contains("Files Are Same")) << message_text().toStdString();
  Desk::message_box()->close();

  w.action("RenumberAction")->trigger();
  // Renumbering from 10 by 10 numbers every block after O1000. "G90 G54" becomes N10G90G54, the
  // old N5 is replaced by N20, and spaces are removed while the comment stays. The "%" and
  // O-number lines get no number.
  ASSERT_TRUE(wait_until([&] { return editor_text(w.frame(0)) == "%\nO1000\nN10G90G54\nN20G00X0Y0(APPROACH)\nN30M30"; }))
      << editor_text(w.frame(0)).toStdString();

  w.check_file();
  // Declared as a QDialog pointer, so the CompareDialog found below is held through its base type.
  auto* compare = static_cast<QDialog*>(nullptr);
  ASSERT_TRUE(wait_until([&] { return (compare = open_dialog<gui::CompareDialog>()) != nullptr; }, 10000));
  EXPECT_EQ(compare->windowTitle(), "Check File");
  // Once renumbered, the editor differs from the file, so Check File opens the compare dialog and
  // the frame's status says so.
  EXPECT_TRUE(wait_until([&] { return w.frame(0)->status_label()->text() == "Files are different"; }));
  // No compare tool here: said so.
  compare->findChild<QPushButton*>("RunCompareButton")->click();
  ASSERT_TRUE(wait_until([] { return Desk::message_box() != nullptr; }, 5000));
  // No compare program is present, so the button names the missing tool in a box.
  EXPECT_TRUE(message_text().contains("Brindle not found"));
  Desk::message_box()->close();
  compare->close();
}

// ---------------------------------------------------------------- printing

QString pdftotext(const QString& pdf) {
  QProcess p;
  p.start("pdftotext", {"-raw", pdf, "-"});
  // A timeout or a missing pdftotext gives an empty string, which the tests report as pdftotext
  // being needed.
  if (!p.waitForFinished(30000)) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(Printing, FourColumnProgramIntoAPdfHasHeaderTitleEveryLineInOrderAndThePlannedPages) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  QByteArray program = "%\r\nO1234\r\n(PN BRACKET-12)\r\n";
  QStringList lines = {"%", "O1234", "(PN BRACKET-12)"};
  // The program has 904 lines: three header lines, 900 blocks and M30. For example i=1 gives
  // "N10G01X1Y-1" and i=97 gives "N970G01X97Y-0".
  for (int i = 1; i <= 900; ++i) {
    const QString l = QString("N%1G01X%2Y-%3").arg(i * 10).arg(i).arg(i % 97);
    lines << l;
    program += l.toLatin1() + "\r\n";
  }
  lines << "M30";
  program += "M30\r\n";
  ASSERT_TRUE(write_file(desk.d + "BRACKET.NC", program));
  gui::MainWindow& w = desk.open();
  const QString pdf = desk.d + "out.pdf";
  w.set_print_to_pdf(pdf);
  FileBrowser* b = w.file_browser();
  b->show_folder(desk.d);
  ASSERT_TRUE(select_in_list(b, "BRACKET.NC"));
  b->button("Print2Button")->click();
  auto* d = open_dialog<gui::PrintColumnsDialog>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Print Columns");
  d->radio(4)->setChecked(true);
  d->findChild<QPushButton*>("PrintButton")->click();
  // Printing happens inside the click, since the PDF already has content when click() returns.
  ASSERT_TRUE(QFileInfo(pdf).size() > 0);

  // pdftotext gives runs of blanks as one.
  const QString text = pdftotext(pdf).replace(QRegularExpression(" +"), " ");
  ASSERT_FALSE(text.isEmpty()) << "pdftotext (poppler-utils) is needed";
  // pdftotext ends each page with a form feed. SkipEmptyParts keeps the one after the last page
  // from counting as an extra page.
  const QStringList pages = text.split('\f', Qt::SkipEmptyParts);
  // The expected layout is worked out from a high-resolution PDF printer's page size, in device
  // units and in millimetres.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(desk.d + "probe.pdf");
  const PrintLayout layout = compute_print_layout(4, printer.width(), printer.height(), printer.widthMM(), 0);
  EXPECT_EQ(layout.font_size, 6);
  // Plans the same 904 lines, so the number of planned pages can be compared with the pages in the
  // PDF.
  const PrintPlan plan = plan_print_pages(int(lines.size()), layout, true);
  ASSERT_GT(plan.pages.size(), 1u);
  EXPECT_EQ(pages.size(), int(plan.pages.size()));

  // The first page: the header with the size, the title under it.
  const QString file_header = "File:" + desk.d + "BRACKET.NC Page 1 ";
  // Page 1's header goes on with more text after the page number, so it ends in a space, while
  // page 2's header ends the line.
  EXPECT_TRUE(text.startsWith(file_header)) << text.left(200).toStdString();
  // Chars is the file's size in bytes, counting both CR and LF at each line end.
  EXPECT_TRUE(text.left(300).contains(" Chars=" + QString::number(program.size())));
  EXPECT_TRUE(text.contains("\nBRACKET-12\n"));
  // value(1) gives an empty string when there is only one page, so the check fails instead of
  // reading past the end.
  EXPECT_TRUE(pages.value(1).startsWith("File:" + desk.d + "BRACKET.NC Page 2\n")) << pages.value(1).left(100).toStdString();
  // Every line, in order.
  qsizetype at = 0;
  for (const QString& l : lines) {
    // Each line must appear whole between newlines, so N10G01X1Y-1 cannot match inside a longer
    // block. Starting the next search at found+1 lets one newline end a line and also begin the
    // next one.
    const qsizetype found = text.indexOf("\n" + l + "\n", at);
    ASSERT_GE(found, 0) << "missing or out of order: " << l.toStdString();
    at = found + 1;
  }
  // The choice is kept for the next print (PrintColumns at close).
  EXPECT_EQ(desk.ws->app_settings().PrintColumns, 4);
}


// Drops what a drag from the list carries onto an editor, as the drag's end does.
void drop_from_list(FileBrowser* b, QWidget* editor_viewport, const QString& name) {
  ASSERT_TRUE(select_in_list(b, name));
  // The model's mimeData returns a new object, which the unique_ptr deletes once both events have
  // been sent.
  std::unique_ptr<QMimeData> m(b->model()->mimeData({b->view()->currentIndex()}));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->hasFormat(gui::kFileListMime));
  // The drag enters (the target takes it), then drops.
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, m.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor_viewport, &enter);
  // A real drag delivers the drop only after its enter event is accepted, so the drop is not sent
  // unless the editor accepts the enter.
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, m.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor_viewport, &drop);
}

TEST(Load, FileDraggedFromTheListIntoAnEditorLoadsThereRefusedUnderAutoServe) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n",
            sim_machine("Mill", "mill") + sim_machine("Router", "router", "AutoServe=1\n"));
  ASSERT_TRUE(write_file(desk.d + "A.NC", "G01X1\r\n"));
  gui::MainWindow& w = desk.open();
  FileBrowser* b = w.file_browser();
  b->show_folder(desk.d);
  drop_from_list(b, w.frame(0)->editor()->viewport(), "A.NC");
  EXPECT_TRUE(wait_until([&] { return editor_text(w.frame(0)) == "G01X1"; }));

  // Waits for machine 1's auto serve to show in its snapshot before dropping, so the refusal comes
  // from that setting.
  ASSERT_TRUE(wait_until([&] { return desk.ws->channel(1).snapshot().auto_serve; }));
  drop_from_list(b, w.frame(1)->editor()->viewport(), "A.NC");
  ASSERT_TRUE(wait_until([] { return Desk::message_box() != nullptr; }, 5000));
  EXPECT_TRUE(message_text().contains("Must Turn Off Auto Serve to Load File"));
  Desk::message_box()->close();
  // The refused drop leaves the editor empty.
  EXPECT_TRUE(editor_text(w.frame(1)).isEmpty());
}

TEST(FilesTab, MultiSelectKeepsTheOrderOfSelectionForTheScriptsList) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\nMultiSelectFiles=1\n", sim_machine("Mill", "mill"));
  for (const char* n : {"A.NC", "B.NC", "C.NC"}) ASSERT_TRUE(write_file(desk.d + n, "G01\r\n"));
  gui::MainWindow& w = desk.open();
  // Switches the left pages to index 1, so the view the clicks go to is the one that is showing.
  w.findChild<QTabWidget*>("LeftPages")->setCurrentIndex(1);
  FileBrowser* b = w.file_browser();
  b->show_folder(desk.d);
  QTreeView* v = b->view();
  // Returns -1 when no row has that name.
  auto row_of = [&](const QString& name) {
    for (int r = 0; r < v->model()->rowCount(); ++r)
      if (v->model()->index(r, 0).data().toString() == name) return r;
    return -1;
  };
  // Clicks the centre of the row's cell through the viewport, so the view's own selection handling
  // applies the modifiers.
  auto click = [&](const QString& name, Qt::KeyboardModifiers mods) {
    const QRect rect = v->visualRect(v->model()->index(row_of(name), 0));
    QTest::mouseClick(v->viewport(), Qt::LeftButton, mods, rect.center());
  };
  click("C.NC", Qt::NoModifier);
  click("A.NC", Qt::ControlModifier);
  // The order is the order of clicking, C then A, not the list's order.
  EXPECT_EQ(b->selected_files(), (QStringList{QDir(desk.d).filePath("C.NC"), QDir(desk.d).filePath("A.NC")}));
  // The list the scripts walk holds the same selection.
  EXPECT_EQ(b->model()->list().selected_paths(), b->selected_files());
  // A script moving the list's focus shows in the view.
  b->model()->list().focus(row_of("B.NC"));
  EXPECT_EQ(v->currentIndex().row(), row_of("B.NC"));
  // Moving the focus from the list leaves a single selected row in the view.
  EXPECT_EQ(v->selectionModel()->selectedRows().size(), 1);
}

TEST(Printing, EditorPrintTakesTheFileBoxAsTitleAndAnEmptyEditorIsSaid) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  ASSERT_TRUE(write_file(desk.d + "SHORT.NC", "%\r\nO0001\r\nG00X0\r\nM30\r\n"));
  gui::MainWindow& w = desk.open();
  const QString pdf = desk.d + "editor.pdf";
  w.set_print_to_pdf(pdf);
  // An empty editor gives a box, and no PDF is written.
  w.frame(0)->button("PrintWindowButton")->click();
  EXPECT_TRUE(Desk::answer("OK"));  // "Nothing in Edit Window"
  EXPECT_FALSE(QFileInfo::exists(pdf));

  desk.ws->channel(0).load_file(desk.d + "SHORT.NC");
  ASSERT_TRUE(wait_until([&] { return editor_text(w.frame(0)).startsWith("%"); }));
  w.frame(0)->button("PrintWindowButton")->click();
  gui::PrintColumnsDialog* d = nullptr;
  ASSERT_TRUE(wait_until([&] { return (d = open_dialog<gui::PrintColumnsDialog>()) != nullptr; }, 5000));
  // PrintColumns is unset here, so one column is preselected.
  EXPECT_TRUE(d->radio(1)->isChecked());  // PrintColumns unset: 1
  d->findChild<QPushButton*>("PrintButton")->click();
  const QString text = pdftotext(pdf).replace(QRegularExpression(" +"), " ");
  // The header title is the frame's file box text, not a path given to print.
  const QString title = w.frame(0)->file_box()->text();
  EXPECT_TRUE(text.startsWith("File:" + title + " Page 1 ")) << text.left(120).toStdString();
  EXPECT_TRUE(text.contains(" Chars=" + QString::number(QByteArray("%\r\nO0001\r\nG00X0\r\nM30\r\n").size())));
  EXPECT_TRUE(text.contains("\n%\nO0001\nG00X0\nM30\n")) << text.toStdString();
}

// ---------------------------------------------------------------- utilities

TEST(Utilities, ProgramGetsExactlyItsArgumentAndAMissingFileIsSaid) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  // The test program writes each of its arguments on a line of argv.txt beside it.
  const QString tool = desk.d + "record argv.sh";
  // The script writes each argument on its own line of argv.txt. An argument containing spaces
  // therefore stays on one line.
  ASSERT_TRUE(write_file(tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/argv.txt\"\n"));
  QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  ASSERT_TRUE(write_file(desk.d + "DNCUtilities.ini",
                         "[Utilities]\nUtility1=Backup," + tool.toUtf8() + " /S $(touch pwned); x,1\nUtility3=Nothing\n"));
  ASSERT_TRUE(write_file(desk.d + "P.NC", "G01\r\n"));
  gui::MainWindow& w = desk.open();
  QAction* backup = w.action("Utility1");
  ASSERT_NE(backup, nullptr);
  EXPECT_TRUE(backup->isVisible());
  EXPECT_EQ(backup->text(), "Backup");
  EXPECT_FALSE(w.action("Utility2")->isVisible());

  // Mode 1 needs the machine's file.
  backup->trigger();
  // No file is loaded on the machine yet, so mode 1 refuses in a box and the script does not run.
  EXPECT_TRUE(Desk::answer("OK"));
  EXPECT_FALSE(QFileInfo::exists(desk.d + "argv.txt"));

  desk.ws->channel(0).load_file(desk.d + "P.NC");
  // Waits until the channel reports a file name before triggering the utility again.
  ASSERT_TRUE(wait_until([&] { return !desk.ws->channel(0).snapshot().file_name.isEmpty(); }));
  backup->trigger();
  ASSERT_TRUE(wait_until([&] { return QFileInfo(desk.d + "argv.txt").size() > 0; }, 10000));
  // The script path contains a space and is still found. Everything after it arrives as one
  // argument, with no shell expansion of $(...) or ';'.
  EXPECT_EQ(read_file(desk.d + "argv.txt"), "/S $(touch pwned); x\n");
  // The command inside $(...) never ran, so it created no file.
  EXPECT_FALSE(QFileInfo::exists(desk.d + "pwned"));

  // A caption alone names no program: "Can't find".
  w.action("Utility3")->trigger();
  // A caption with no program behind it gives a "Can't find" box.
  ASSERT_TRUE(wait_until([] { return Desk::message_box() != nullptr; }, 5000));
  EXPECT_TRUE(message_text().contains("Can't find"));
  Desk::message_box()->close();
}

}  // namespace
}  // namespace lathmere::test
