/*
 * Tests two pieces of start-up handling. parse_command_line turns program arguments into window
 * flags, a machine name and a file name. resolve_data_folder picks the settings folder from a
 * ranked set of inputs, and dnc_ini_path finds the settings file inside that folder. Each test
 * builds inputs, calls the function and compares the resulting fields.
 */
#include "settings/atomic_file.h"
#include "settings/command_line.h"
#include "settings/data_folder.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

using namespace lathmere;

// /MIN and /MAX match in any case, but /I matches only in upper case. /P and /PRINT are used up
// without becoming the file name. A machine is named between "<" and ">", and the closing bracket
// is optional. Only the first bracketed argument names a machine; a second one is taken as the
// file. An empty argument is skipped, and of two files the first wins.
TEST(CommandLine, ClassicArguments) {
  struct Case {
    QStringList args;
    bool min, max, vantor;
    QString machine;  // null: none named
    QString file;
  } cases[] = {
      {{}, false, false, false, {}, {}},
      {{u"part.nc"_qs}, false, false, false, {}, u"part.nc"_qs},
      {{u"/min"_qs, u"part.nc"_qs}, true, false, false, {}, u"part.nc"_qs},
      {{u"/MAX"_qs}, false, true, false, {}, {}},
      {{u"/I"_qs}, false, false, true, {}, {}},
      {{u"/i"_qs}, false, false, false, {}, u"/i"_qs},  // /I is exact case
      {{u"/P"_qs, u"part.nc"_qs}, false, false, false, {}, u"part.nc"_qs},
      {{u"/PRINT"_qs}, false, false, false, {}, {}},
#ifdef Q_OS_WIN
      {{u"C:/P/x.nc"_qs}, false, false, false, {}, {}},  // holds "/P": consumed
#else
      // "/" separates folders here: paths whose folders start with P are files.
      {{u"/home/op/Parts/a.nc"_qs}, false, false, false, {}, u"/home/op/Parts/a.nc"_qs},
      {{u"jobs/Pump.nc"_qs}, false, false, false, {}, u"jobs/Pump.nc"_qs},
#endif
      {{u"<Mill 2>"_qs, u"part.nc"_qs}, false, false, false, u"Mill 2"_qs, u"part.nc"_qs},
      {{u"x<Lathe"_qs}, false, false, false, u"Lathe"_qs, {}},
      {{u"<A>"_qs, u"<B>"_qs}, false, false, false, u"A"_qs, u"<B>"_qs},
      {{u""_qs, u"part.nc"_qs}, false, false, false, {}, u"part.nc"_qs},
      {{u"a.nc"_qs, u"b.nc"_qs}, false, false, false, {}, u"a.nc"_qs},
      {{u"/P"_qs, u"/MIN"_qs, u"/MAX"_qs, u"late.nc"_qs}, true, true, false, {}, {}},  // only 1..3 count
      {{u"/MIN"_qs, u"/MAX"_qs, u"/I"_qs, u"/MIN"_qs}, true, true, true, {}, {}},
  };
  for (const Case& c : cases) {
    CommandLine cl = parse_command_line(c.args);
    const std::string what = c.args.join(u' ').toStdString();
    EXPECT_EQ(cl.minimized, c.min) << what;
    EXPECT_EQ(cl.maximized, c.max) << what;
    EXPECT_EQ(cl.loadFromVantor, c.vantor) << what;
    // A null machine in the table means none was named, so hasMachine must be false and
    // machineName is not compared.
    EXPECT_EQ(cl.hasMachine, !c.machine.isNull()) << what;
    if (!c.machine.isNull()) {
      EXPECT_EQ(cl.machineName, c.machine) << what;
    }
    EXPECT_EQ(cl.fileName, c.file.isNull() ? QString() : c.file) << what;
  }
}

// --data-dir takes its value either from the next argument or after "=". Given last with no value,
// it fills error instead. The own options still leave a plain file name to be taken.
TEST(CommandLine, OwnOptions) {
  CommandLine cl = parse_command_line({u"--data-dir"_qs, u"/srv/dnc"_qs, u"--headless"_qs, u"part.nc"_qs});
  EXPECT_EQ(cl.dataDir, u"/srv/dnc"_qs);
  EXPECT_TRUE(cl.headless);
  EXPECT_EQ(cl.fileName, u"part.nc"_qs);
  EXPECT_TRUE(cl.error.isEmpty());
  EXPECT_EQ(parse_command_line({u"--data-dir=/x"_qs}).dataDir, u"/x"_qs);
  EXPECT_FALSE(parse_command_line({u"--data-dir"_qs}).error.isEmpty());
}

// The first source that is set wins, in this order: the command line, then the environment, then
// the executable's folder if it holds a dnc.INI file, then lathmere under the XDG config home,
// then .config/lathmere under home. Each result uses native separators and ends with a separator.
TEST(DataFolder, OrderOfChoice) {
  QTemporaryDir exeWithIni, exeWithout;
  ASSERT_TRUE(write_file_atomically(exeWithIni.filePath(u"dnc.INI"_qs), "[A]\n"));
  const QString sep = QDir::separator();
  auto folder = [&](const QString& p) { return QDir::toNativeSeparators(p) + sep; };

  DataFolderInputs in;
  in.commandLineDir = u"/srv/a"_qs;
  in.environmentDir = u"/srv/b"_qs;
  in.executableDir = exeWithIni.path();
  in.xdgConfigHome = u"/home/op/.cfg"_qs;
  in.home = u"/home/op"_qs;
  EXPECT_EQ(resolve_data_folder(in), folder(u"/srv/a"_qs));
  in.commandLineDir.clear();
  EXPECT_EQ(resolve_data_folder(in), folder(u"/srv/b"_qs));
  in.environmentDir.clear();
  EXPECT_EQ(resolve_data_folder(in), folder(exeWithIni.path()));
  in.executableDir = exeWithout.path();
  EXPECT_EQ(resolve_data_folder(in), folder(u"/home/op/.cfg/lathmere"_qs));
  in.xdgConfigHome.clear();
  EXPECT_EQ(resolve_data_folder(in), folder(u"/home/op/.config/lathmere"_qs));

  // The file is found whatever the case of its name.
  EXPECT_EQ(dnc_ini_path(folder(exeWithIni.path())), folder(exeWithIni.path()) + u"dnc.INI"_qs);
  // With no settings file in the folder, the name comes back as DNC.ini.
  EXPECT_EQ(dnc_ini_path(folder(exeWithout.path())), folder(exeWithout.path()) + u"DNC.ini"_qs);
}
