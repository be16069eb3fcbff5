// The API's token file and the comparison of a request's token.
#include "remote/api_token.h"
#include "test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace lathmere {
namespace {

// Returns only the permission bits. A failed stat leaves st zeroed, so a missing file reads as
// mode 0.
mode_t mode_of(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 0777;
}

// The first call makes the folder and a 64-character token readable by its owner only. A later
// call returns the same token. replace_api_token writes a different one, which later calls then
// return.
TEST(ApiToken, IsMadeOnceOwnerOnlyAndReplacedOnRequest) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/data";  // not there yet
  QString error;
  const QByteArray token = ensure_api_token(folder, &error);
  ASSERT_EQ(token.size(), 64) << error.toStdString();
  EXPECT_EQ(mode_of(api_token_path(folder)), 0600u);
  EXPECT_EQ(ensure_api_token(folder, &error), token);

  const QByteArray fresh = replace_api_token(folder, &error);
  EXPECT_EQ(fresh.size(), 64);
  EXPECT_NE(fresh, token);
  EXPECT_EQ(ensure_api_token(folder, &error), fresh);
  EXPECT_EQ(mode_of(api_token_path(folder)), 0600u);
}

// A 32-character token with a trailing newline is kept without the newline, and its 0644 mode is
// cut to 0600. A file holding only a newline gets a fresh 64-character token.
TEST(ApiToken, AFileOthersMayReadIsTightenedAndAnEmptyOneRenewed) {
  QTemporaryDir dir;
  const QString path = api_token_path(dir.path());
  test::write_file(path, "0123456789abcdef0123456789abcdef\n");
  ::chmod(QFile::encodeName(path).constData(), 0644);
  QString error;
  EXPECT_EQ(ensure_api_token(dir.path(), &error), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(mode_of(path), 0600u);

  test::write_file(path, "\n");
  const QByteArray renewed = ensure_api_token(dir.path(), &error);
  EXPECT_EQ(renewed.size(), 64);
}

// Needs root in order to chown. A new token file takes the owner and group of its folder. When the
// token is replaced after the folder is given back to root, the file keeps the old file's owner.
TEST(ApiToken, MadeByRootItKeepsTheOwnerTheServiceReadsItAs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  QTemporaryDir dir;
  const QByteArray folder = QFile::encodeName(dir.path());
  ASSERT_EQ(::chown(folder.constData(), 4242, 4343), 0);
  QString error;
  ASSERT_FALSE(ensure_api_token(dir.path(), &error).isEmpty()) << error.toStdString();
  struct stat st {};
  ::stat(QFile::encodeName(api_token_path(dir.path())).constData(), &st);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
  ASSERT_FALSE(replace_api_token(dir.path(), &error).isEmpty());
  ::stat(QFile::encodeName(api_token_path(dir.path())).constData(), &st);
  EXPECT_EQ(st.st_uid, 4242u) << "the old file's owner, not the folder's";
}

// The path names a regular file, so the token cannot be made there. The call returns empty, and
// the error names the token path.
TEST(ApiToken, AFolderThatCannotHoldItIsReported) {
  QTemporaryDir dir;
  // A file where the data folder should be: nobody, root included, can make the token there.
  const QString folder = dir.filePath("not-a-folder");
  {
    QFile f(folder);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QString error;
  EXPECT_TRUE(ensure_api_token(folder, &error).isEmpty());
  EXPECT_TRUE(error.contains(api_token_path(folder))) << error.toStdString();
}

TEST(ApiToken, OnlyTheBearerOfExactlyTheTokenMatches) {
  const QByteArray token = "00112233445566778899aabbccddeeff";
  struct Case {
    QByteArray header;
    bool matches;
  };
  // The scheme word ignores case and a trailing space is allowed, but the token must match
  // exactly. Shorter, longer, upper-cased or one-digit-off tokens fail, and so do another scheme,
  // a bare token and an empty one.
  const Case cases[] = {
      {"Bearer " + token, true},
      {"bearer " + token, true},
      {"Bearer " + token + " ", true},
      {"Bearer " + token.left(31), false},
      {"Bearer " + token + "0", false},
      {"Bearer " + token.toUpper(), false},
      {"Bearer 10112233445566778899aabbccddeeff", false},
      {"Basic " + token, false},
      {token, false},
      {"Bearer ", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(token_matches(c.header, token), c.matches) << c.header.constData();
  // An empty expected token never matches, not even an empty bearer value.
  EXPECT_FALSE(token_matches("Bearer ", ""));
}

}  // namespace
}  // namespace lathmere
