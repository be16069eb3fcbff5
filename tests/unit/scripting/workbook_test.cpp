// The workbook of the spreadsheet functions, checked against an independent reader and
// writer of .xlsx files (python3-openpyxl).
#include "script_rig.h"

#include "scripting/workbook.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// Runs a Python program with openpyxl; returns its standard output (empty on failure).
QString python(const QString& program, const QStringList& args) {
  // Debian's interpreter, where python3-openpyxl is installed (a python3 first on PATH,
  // such as a virtual environment, may not have it).
  const QString interpreter = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  QProcess p;
  p.start(interpreter, QStringList{"-c", program} + args);
  // Waits thirty seconds at most. A timeout or a nonzero exit is recorded as a non-fatal failure,
  // and the empty result then also fails the comparison that uses it.
  if (!p.waitForFinished(30000) || p.exitCode() != 0) {
    ADD_FAILURE() << "python3: " << p.readAllStandardError().toStdString();
    return {};
  }
  // Trimming drops the line break after the last print, so the expected dumps below end without
  // one.
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Prints one line per cell that has a value or any fill, as coordinate=value/colour. The colour is
// the foreground RGB for solid fills and "-" otherwise, so a cell with a fill and no value still
// appears.
const QString kDump = R"py(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
for row in ws.iter_rows():
    for c in row:
        if c.value is not None or c.fill.fill_type:
            rgb = c.fill.fgColor.rgb if c.fill.fill_type == 'solid' else '-'
            print(f'{c.coordinate}={c.value}/{rgb}')
)py";

TEST(Workbook, WrittenByAScriptOpensInAnotherReaderWithItsColours) {
  ScriptRig rig;
  rig.env->set_workbook_path("log.xlsx");
  // ExcelAdd and ExcelColor take the row first, then the column, both 1-based. So (1, 2) lands in
  // B1, and (3, 28) lands in AB3, since 28 is 26 + 2, giving the letters A then B.
  ASSERT_TRUE(rig.run_script("ExcelAdd(1, 1, 'Program') ExcelAdd(1, 2, 'Tool <T1> & \"x\"') ExcelAdd(3, 28, 'O1000')\n"
                             "ExcelColor(1, 1, 6) ExcelColor(3, 28, 4)\n"));
  // The markup characters in B1 must come back unchanged, and colour indices 6 and 4 must be
  // stored as the RGB values shown.
  EXPECT_EQ(python(kDump, {rig.dir.filePath("log.xlsx")}),
            "A1=Program/FFFFFF00\nB1=Tool <T1> & \"x\"/-\nAB3=O1000/FF00FF00");
}

TEST(Workbook, ReadsWhatAnotherWriterMadeAndKeepsItWhenWritingBack) {
  QTemporaryDir dir;
  const QString path = dir.filePath("tools.xlsx");
  python(R"py(
import sys, openpyxl
from openpyxl.styles import PatternFill
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Tools'
ws['A1'] = 'T1'
ws['B1'] = 12.5
ws['A2'] = 'shared'
ws['A3'] = 'shared'
ws['B2'].fill = PatternFill('solid', fgColor='FFFF0000')
wb.save(sys.argv[1])
)py",
         {path});
  Workbook w;
  ASSERT_TRUE(w.open(path));
  EXPECT_EQ(w.sheet_name(), "Tools");
  EXPECT_EQ(w.value(1, 1), "T1");
  // A number written by the other writer is read back as its text.
  EXPECT_EQ(w.value(1, 2), "12.5");
  EXPECT_EQ(w.value(3, 1), "shared");
  // The solid fill FFFF0000 on B2, a cell with no value, reads back as colour index 3.
  EXPECT_EQ(w.colour(2, 2), 3);
  w.set_value(4, 1, "new");
  ASSERT_TRUE(w.save());
  // Writing back must keep every cell that was read, including B2's fill without a value, and add
  // A4 after them.
  EXPECT_EQ(python(kDump, {path}), "A1=T1/-\nB1=12.5/-\nA2=shared/-\nB2=None/FFFF0000\nA3=shared/-\nA4=new/-");
}

TEST(Workbook, FileThatIsNoWorkbookIsNotedAndLeftAlone) {
  ScriptRig rig;
  rig.file("broken.xlsx", "not a zip");
  rig.env->set_workbook_path("broken.xlsx");
  // ExcelGet on the unreadable file gives empty text, so Global1 becomes "[]".
  ASSERT_TRUE(rig.run_script("ExcelAdd(1, 1, 'x') Global1 = '[' .. ExcelGet(1, 1) .. ']'"));
  EXPECT_EQ(rig.global(1), "[]");
  EXPECT_TRUE(rig.has_note("Excel Workbook Not Found"));
  // The ExcelAdd did not overwrite the file that could not be read as a workbook.
  EXPECT_EQ(rig.read("broken.xlsx"), "not a zip");
}

TEST(Workbook, PathComesFromTheLathmereSection) {
  QTemporaryDir dir;
  QFile ini(dir.filePath("DNC.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[Lathmere]\r\nScriptWorkbook=logs/jobs.xlsx\r\n");
  ini.close();
  ScriptEnvironment env(dir.path() + "/");
  // A relative ScriptWorkbook is resolved against the data folder given to the environment.
  EXPECT_EQ(env.workbook_path(), dir.path() + "/logs/jobs.xlsx");
}

}  // namespace
}  // namespace lathmere::test
