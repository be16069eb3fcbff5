// A folder tree for a fuzz harness whose code under test writes files, and the check that
// nothing was written outside it.
//
// The sandbox is made once per process under a fresh temporary folder: in
// $LATHMERE_FUZZ_TMPDIR when set, else on /dev/shm when there is one (the product's flushes
// to the disk then cost nothing), else in the system's temporary folder:
//
//   <root>/up3/up2/up1/work/<folder>...
//
// Every folder setting of the code under test points into one of the named folders below
// `work`. A name that leaves its folder by up to four ".." parts lands in `work`, `up1`,
// `up2`, `up3` or the root, where the sandbox made nothing but the chain itself: the check
// after each input finds it there and stops the process with the path (abort()).
//
// Threading: one thread (a libFuzzer harness). Errors: a folder that cannot be made or
// emptied stops the process with a message; there is nothing to recover.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace lathmere::fuzz {

class Sandbox {
 public:
  // Makes the tree with the folders `names` below `work` (e.g. {"data", "read", "save"}).
  explicit Sandbox(const QStringList& names);
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The folder `name` (one of those given), absolute, ending with "/".
  QString folder(const QString& name) const;
  // A file path inside folder `name`.
  QString path(const QString& name, const QString& file) const { return folder(name) + file; }
  // Removes everything inside the named folders (they stay). Call before each input so
  // that every input starts from the same files.
  void clear() const;
  // Stops the process (abort()) with a message naming the entry when the chain above the
  // named folders holds anything the sandbox did not make.
  void check_nothing_escaped() const;

 private:
  std::unique_ptr<QTemporaryDir> tmp_;
  QString work_;
  QStringList names_;
  QStringList chain_;  // root, up3, up2, up1, work: each holds only the next (or the folders)
};

// Writes bytes to a file (replacing it); stops the process when it cannot.
void write_or_die(const QString& path, const QByteArray& bytes);

// Stops the process with a message on stderr (abort(), which libFuzzer reports as a crash
// and keeps the input).
[[noreturn]] void fail(const char* harness, const QString& what);

}  // namespace lathmere::fuzz
