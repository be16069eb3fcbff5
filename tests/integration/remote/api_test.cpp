// The JSON API, its event stream and the dashboard's files in the real program:
// `lathmere --headless` on simulated machines, asked by curl and raw sockets over loopback.
#include "qt_gtest_printers.h"
#include "remote_shop.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lathmere::test {
namespace {

// With IPPort=0 the port in use is not known in advance; Api::start reads it back from the
// program's log through Shop::port.
const QString kServer = "Remote=1\nIPAddress=127.0.0.1\nIPPort=0\n";

// A program long enough for a send to show its progress (about 3 s at the mill's pace).
QByteArray long_program() {
  // 300 lines, N10 to N3000, each moving X one unit further at F200.
  QByteArray p = "%\nO2000 (LONG)\n";
  for (int i = 1; i <= 300; ++i) p += "N" + QByteArray::number(i * 10) + " G01 X" + QByteArray::number(i) + ". F200\n";
  return p + "M30\n%\n";
}

// A running shop and its API.
class Api {
 public:
  // The Shop writes its data folder here, before start, so a test can add files to it first.
  explicit Api(const QString& keys = kServer) : shop(keys) {}

  // Starts the program and waits until both machines are ready.
  bool start() {
    // Order matters: Shop::port waits for the serving line, then both machines' Ready lines are
    // awaited, and only then is the token file read.
    if (!shop.start()) return false;
    port = shop.port();
    if (port == 0 || !shop.wait_log("Mill: sim://mill Ready") || !shop.wait_log("Lathe: sim://lathe Ready")) return false;
    // trimmed drops the trailing newline; an empty token makes start fail, so no test runs without
    // one.
    token = read_file(shop.root() + "api-token").trimmed();
    return !token.isEmpty();
  }
  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }
  Reply get(const QString& path, const QByteArray& with_token) const {
    return curl(url(path), {"-H", "Authorization: Bearer " + QString::fromLatin1(with_token)});
  }
  Reply get(const QString& path) const { return get(path, token); }
  // A null with_token means the stored token; only a non-null value, even an empty one, replaces
  // it.
  Reply post(const QString& path, const QByteArray& body = "{}", const QByteArray& with_token = {}) const {
    return curl(url(path), {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                            "Authorization: Bearer " + QString::fromLatin1(with_token.isNull() ? token : with_token),
                            "--data-binary", QString::fromUtf8(body)});
  }
  // A body that is not a JSON object gives an empty object, so value() lookups fall back to their
  // defaults.
  static QJsonObject json(const Reply& r) { return QJsonDocument::fromJson(r.body).object(); }

  Shop shop;
  quint16 port = 0;
  QByteArray token;
};

// Lower-case hex of 64 characters, the form compared with the journal's sha256 strings.
QByteArray sha256(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex(); }

// ---------------------------------------------------------------- access

TEST(ApiAccess, EveryCallNeedsTheTokenAndARefusedOneChangesNothing) {
  // Every listed route, the unknown one included, must answer 401 with a Bearer challenge for each
  // of four bad credentials.
  Api api;
  ASSERT_TRUE(api.start()) << api.shop.log().toStdString();

  // The token file: owner-only, and what `lathmere token` prints.
  EXPECT_EQ(QFile(api.shop.root() + "api-token").permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                                                   QFile::WriteOther),
            QFile::Permissions());
  // The token subcommand reads the same data folder while the server runs and prints the stored
  // token.
  QProcess cmd;
  cmd.start(LATHMERE_PATH, {"--data-dir", api.shop.root(), "token"});
  ASSERT_TRUE(cmd.waitForFinished(10000));
  EXPECT_EQ(cmd.readAllStandardOutput().trimmed(), api.token);
  // The program never writes the token into its log.
  EXPECT_FALSE(api.shop.log().contains(QString::fromLatin1(api.token)));

  QByteArray wrong = api.token;
  // Sets one character to 'a', or to 'b' if it already is 'a', so the wrong token keeps its length
  // and differs in exactly one place.
  wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
  struct Case {
    const char* method;
    const char* path;
  };
  const Case cases[] = {{"GET", "/api/v1/machines"},          {"GET", "/api/v1/machines/0"},
                        {"GET", "/api/v1/journal"},           {"GET", "/api/v1/events"},
                        {"GET", "/api/v1/openapi.json"},      {"GET", "/api/v1/machines/0/folders/read"},
                        {"POST", "/api/v1/machines/0/send"},  {"POST", "/api/v1/machines/1/receive"},
                        {"POST", "/api/v1/machines/0/reset"}, {"GET", "/api/v1/nowhere"}};
  for (const Case& c : cases) {
    // No header, a wrong token, a bearer with no value, and the right token under the Basic
    // scheme.
    for (const QStringList& auth : {QStringList{}, QStringList{"-H", "Authorization: Bearer " + QString::fromLatin1(wrong)},
                                    QStringList{"-H", "Authorization: Bearer"},
                                    QStringList{"-H", "Authorization: Basic " + QString::fromLatin1(api.token)}}) {
      // Each request carries a send body, so one that got through would start a transfer that the
      // file check below would catch.
      const Reply r = curl(api.url(c.path), QStringList{"-X", c.method, "--data-binary", R"({"file": "O1234.NC"})"} + auth);
      EXPECT_EQ(r.status, 401) << c.method << " " << c.path << " " << auth.join(' ').toStdString();
      EXPECT_TRUE(r.headers.toLower().contains("www-authenticate: bearer")) << c.path;
    }
  }
  // Time for a wrongly accepted send to reach the simulated mill; neither its output file nor a
  // "Clear" line in the log may appear.
  QThread::msleep(1500);
  EXPECT_FALSE(QFile::exists(api.shop.root() + "sim/mill-got.nc"));
  EXPECT_FALSE(api.shop.log().contains("Clear")) << api.shop.log().toStdString();

  // A new token: the old one is refused from the next request on.
  cmd.start(LATHMERE_PATH, {"--data-dir", api.shop.root(), "token", "--new"});
  ASSERT_TRUE(cmd.waitForFinished(10000));
  const QByteArray fresh = cmd.readAllStandardOutput().trimmed();
  // The new token is 64 characters and differs from the one api holds, which from here on sends a
  // stale token.
  ASSERT_EQ(fresh.size(), 64);
  EXPECT_NE(fresh, api.token);
  // api.get still sends the old token, so this checks the running server drops it without a
  // restart.
  EXPECT_EQ(api.get("/api/v1/machines").status, 401);
  EXPECT_EQ(api.get("/api/v1/machines", fresh).status, 200);
}

TEST(ApiAccess, ActionsTurnedOffLeaveAReadOnlyApi) {
  Api api(kServer + "ApiActions=0\n");
  ASSERT_TRUE(api.start()) << api.shop.log().toStdString();
  // toBool(true) makes a missing actions field fail the check, so only an explicit false passes.
  EXPECT_FALSE(Api::json(api.get("/api/v1/machines")).value("actions").toBool(true));
  // Each of the four actions must be refused with 403 and an error text that names the setting.
  for (const char* what : {"send", "receive", "stop", "reset"}) {
    const Reply r = api.post(QStringLiteral("/api/v1/machines/0/%1").arg(what), R"({"file": "O1234.NC"})");
    EXPECT_EQ(r.status, 403) << what;
    EXPECT_TRUE(Api::json(r).value("error").toString().contains("ApiActions=0")) << r.body.constData();
  }
  // Reading still works; nothing moved.
  EXPECT_EQ(api.get("/api/v1/machines/0/files/read?path=O1234.NC").status, 200);
  // Time for a send that slipped through to reach sim/mill-got.nc.
  QThread::msleep(1500);
  EXPECT_FALSE(QFile::exists(api.shop.root() + "sim/mill-got.nc"));
}

TEST(ApiAccess, WithHttpsTheApiAndThePageAreServedOverItOnly) {
  QTemporaryDir keys;
  const QString cert = keys.filePath("cert.pem"), key = keys.filePath("key.pem");
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days", "2",
                            "-keyout", key, "-out", cert});
  ASSERT_TRUE(openssl.waitForFinished(60000));
  // TLSPort=0, like IPPort=0, leaves the HTTPS port to be read back from the log.
  Api api(kServer + QStringLiteral("TLSPort=0\nTLSCertFile=%1\nTLSKeyFile=%2\n").arg(cert, key));
  ASSERT_TRUE(api.start()) << api.shop.log().toStdString();
  const quint16 https = api.shop.port("https");
  ASSERT_NE(https, 0);

  const QString auth = "Authorization: Bearer " + QString::fromLatin1(api.token);
  // --cacert trusts only the generated certificate, so curl succeeds only if the server presents
  // it.
  const Reply tls = curl(QStringLiteral("https://127.0.0.1:%1/api/v1/machines").arg(https), {"--cacert", cert, "-H", auth});
  EXPECT_EQ(tls.status, 200);
  EXPECT_EQ(Api::json(tls).value("machines").toArray().size(), 2);

  // The plain port refuses the API with 403 and points at the HTTPS URL, and a browser asking for
  // the page is redirected there with 301.
  const Reply plain = api.get("/api/v1/machines");
  EXPECT_EQ(plain.status, 403);
  EXPECT_TRUE(plain.body.contains(QStringLiteral("https://127.0.0.1:%1/api/v1/").arg(https).toUtf8())) << plain.body.constData();
  const Reply page = curl(api.url("/"), {"-H", "Accept: text/html"});
  EXPECT_EQ(page.status, 301);
  EXPECT_TRUE(page.headers.contains(QStringLiteral("Location: https://127.0.0.1:%1/").arg(https).toUtf8()));
  // The app keeps its plain binding.
  EXPECT_EQ(curl(api.url("/?command=NOTIFY")).status, 200);
}

// Files that are not PEM still let the program start; the failure is logged and the API answers
// 503 instead of serving over plain HTTP, while the app's query on / keeps its 200.
TEST(ApiAccess, ACertificateThatCannotBeUsedKeepsTheApiShut) {
  QTemporaryDir keys;
  write_file(keys.filePath("cert.pem"), "not a certificate");
  write_file(keys.filePath("key.pem"), "not a key");
  Api api(kServer + QStringLiteral("TLSPort=0\nTLSCertFile=%1\nTLSKeyFile=%2\n").arg(keys.filePath("cert.pem"), keys.filePath("key.pem")));
  ASSERT_TRUE(api.start()) << api.shop.log().toStdString();
  EXPECT_TRUE(api.shop.log().contains("Cannot read the certificate"));
  const Reply r = api.get("/api/v1/machines");
  EXPECT_EQ(r.status, 503);
  EXPECT_TRUE(r.body.contains("HTTPS is configured")) << r.body.constData();
  EXPECT_EQ(curl(api.url("/?command=NOTIFY")).status, 200);
}

// ---------------------------------------------------------------- machines and actions

TEST(ApiMachines, ListAndOneMachineShowTheLiveState) {
  Api api;
  ASSERT_TRUE(api.start()) << api.shop.log().toStdString();
  const Reply r = api.get("/api/v1/machines");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.headers.toLower().contains("content-type: application/json"));
  const QJsonArray list = Api::json(r).value("machines").toArray();
  ASSERT_EQ(list.size(), 2);
  // Index 0 is the Mill, the first machine section Shop writes into DNC.ini.
  const QJsonObject mill = list[0].toObject();
  EXPECT_EQ(mill.value("index").toInt(), 0);
  EXPECT_EQ(mill.value("name").toString(), "Mill");
  EXPECT_EQ(mill.value("state").toString(), "ready");
  EXPECT_EQ(mill.value("status").toString(), "sim://mill Ready");
  EXPECT_EQ(mill.value("colour").toString(), "red");
  EXPECT_TRUE(mill.value("port_open").toBool());
  EXPECT_TRUE(mill.value("port_line").toString().contains("sim://mill"));
  // Folders come back absolute: DefaultDir=programs/ joined to the data folder, with its trailing
  // slash kept.
  EXPECT_EQ(mill.value("read_folder").toString(), api.shop.root() + "programs/");
  EXPECT_EQ(mill.value("save_folder").toString(), api.shop.root() + "received/");
  // No transfer has run yet, so last_transfer is JSON null rather than an object.
  EXPECT_TRUE(mill.value("last_transfer").isNull());

  const QJsonObject lathe = Api::json(api.get("/api/v1/machines/1"));
  EXPECT_EQ(lathe.value("name").toString(), "Lathe");
  // Out-of-range, negative and named indexes, and an unknown sub-route, all give 404.
  for (const char* path : {"/api/v1/machines/2", "/api/v1/machines/-1", "/api/v1/machines/Mill", "/api/v1/machines/0/nothing"})
    EXPECT_EQ(api.get(path).status, 404) << path;
}

TEST(ApiMachines, ASendStartedThroughTheApiArrivesByteForByte) {
  Api api;
  write_file(api.shop.root() + "programs/O2000.NC", long_program());
  ASSERT_TRUE(api.start()) << api.shop.log().toStdString();

  // 202 means accepted, not done; the reply echoes the action and the file resolved against the
  // read folder.
  const Reply r = api.post("/api/v1/machines/0/send", R"({"file": "O2000.NC"})");
  EXPECT_EQ(r.status, 202) << r.body.constData();
  const QJsonObject accepted = Api::json(r);
  EXPECT_EQ(accepted.value("action").toString(), "send");
  EXPECT_EQ(accepted.value("file").toString(), api.shop.root() + "programs/O2000.NC");

  // While it runs: the machine is sending, and a second Send (as the disabled button) is refused.
  ASSERT_TRUE(wait_until([&] { return Api::json(api.get("/api/v1/machines/0")).value("state") == "sending"; }, 10000));
  // The first send is confirmed under way, so this second Send lands mid-transfer and gets 409.
  const Reply busy = api.post("/api/v1/machines/0/send", R"({"file": "O1234.NC"})");
  EXPECT_EQ(busy.status, 409) << busy.body.constData();

  ASSERT_TRUE(api.shop.wait_log("Mill: Finished Sending", 30000)) << api.shop.log().toStdString();
  const QJsonObject mill = Api::json(api.get("/api/v1/machines/0"));
  EXPECT_EQ(mill.value("state").toString(), "finished");
  // origin "web" marks a transfer started through the API.
  const QJsonObject last = mill.value("last_transfer").toObject();
  EXPECT_EQ(last.value("origin").toString(), "web");
  EXPECT_EQ(last.value("outcome").toString(), "finished");

  // What the machine got is exactly what the channel says went over the line, and it is
  // the program.
  QByteArray got;
  // The output file is polled until it reaches the byte count the machine reports, as it can lag
  // the log line.
  ASSERT_TRUE(wait_until([&] { return (got = read_file(api.shop.root() + "sim/mill-got.nc")).size() >= last.value("bytes").toInteger(); }, 10000));
  EXPECT_EQ(got.size(), last.value("bytes").toInteger());
  EXPECT_EQ(sha256(got), last.value("sha256").toString().toLatin1());
  // Line ends are compared without \r, and mid(2, size - 4) drops the opening and closing "%\n",
  // so only the lines from O2000 to M30 must appear, in order.
  QByteArray text = got;
  text.replace("\r", "");
  EXPECT_TRUE(text.contains(long_program().mid(2, long_program().size() - 4))) << text.left(200).constData();
}

TEST(ApiMachines, ActionsAnswerAsTheButtons) {
  Api api;
  write_file(api.shop.root() + "programs/O2000.NC", long_program());
  write_file(api.shop.root() + "secret.txt", "not for the web");
  ASSERT_TRUE(api.start()) << api.shop.log().toStdString();

  struct Case {
    const char* what;
    const char* path;
    QByteArray body;
    int status;
  };
  // Each refusal has its own status: 400 for a missing field, 404 for no such file or machine, 403
  // for a path leaving the folder, 405 for GET on an action.
  const Case refused[] = {
      {"send without a file", "/api/v1/machines/0/send", "{}", 400},
      {"send of a missing file", "/api/v1/machines/0/send", R"({"file": "NOPE.NC"})", 404},
      {"send from above the folder", "/api/v1/machines/0/send", R"({"file": "../secret.txt"})", 403},
      {"send of an absolute path elsewhere", "/api/v1/machines/0/send", R"({"file": "/etc/passwd"})", 403},
      {"receive into another folder", "/api/v1/machines/1/receive", R"({"file": "../../x"})", 403},
      {"an action by GET", "/api/v1/machines/0/stop", {}, 405},
      {"an unknown machine", "/api/v1/machines/7/reset", "{}", 404},
  };
  for (const Case& c : refused) {
    // A null body marks a GET case; the default-constructed {} body is null, while "{}" is not.
    const Reply r = c.body.isNull() ? api.get(c.path) : api.post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body.constData();
    EXPECT_FALSE(Api::json(r).value("error").toString().isEmpty()) << c.what;
  }
  // None of the refused requests may have reached the mill.
  QThread::msleep(500);
  EXPECT_FALSE(QFile::exists(api.shop.root() + "sim/mill-got.nc"));

  // Stop ends a running send as the button does: cancelled.
  ASSERT_EQ(api.post("/api/v1/machines/0/send", R"({"file": "O2000.NC"})").status, 202);
  ASSERT_TRUE(wait_until([&] { return Api::json(api.get("/api/v1/machines/0")).value("state") == "sending"; }, 10000));
  // Stop answers 202 at once; the state reaching cancelled is awaited separately.
  EXPECT_EQ(api.post("/api/v1/machines/0/stop").status, 202);
  ASSERT_TRUE(wait_until([&] { return Api::json(api.get("/api/v1/machines/0")).value("state") == "cancelled"; }, 10000))
      << api.shop.log().toStdString();

  // Receive into a name: saved in the lathe's save folder with the default extension.
  const Reply rec = api.post("/api/v1/machines/1/receive", R"({"file": "PART9"})");
  // A name with no extension gets DefaultExt=.NC; the simulated lathe punches O1234.NC, so its M30
  // shows the file arrived.
  EXPECT_EQ(rec.status, 202) << rec.body.constData();
  EXPECT_EQ(Api::json(rec).value("file").toString(), api.shop.root() + "received/PART9.NC");
  ASSERT_TRUE(wait_until([&] { return read_file(api.shop.root() + "received/PART9.NC").contains("M30"); }, 30000))
      << api.shop.log().toStdString();
  // Reset on the lathe after the receive must also be accepted.
  EXPECT_EQ(api.post("/api/v1/machines/1/reset").status, 202);
}

// ---------------------------------------------------------------- folders, files, journal

TEST(ApiFiles, FoldersAndFilesStayInsideTheMachinesFolders) {
  Api api;
  // A sub-folder, a file outside programs, and two symbolic links inside programs, one to the data
  // folder and one to that file, to test escapes by link as well as by path.
  QDir().mkpath(api.shop.root() + "programs/sub");
  write_file(api.shop.root() + "programs/sub/O3000.NC", "%\nO3000\nM30\n%\n");
  write_file(api.shop.root() + "secret.txt", "not for the web");
  QFile::link(api.shop.root(), api.shop.root() + "programs/up");
  QFile::link(api.shop.root() + "secret.txt", api.shop.root() + "programs/secret.NC");
  ASSERT_TRUE(api.start()) << api.shop.log().toStdString();

  const QJsonObject top = Api::json(api.get("/api/v1/machines/0/folders/read"));
  QStringList names;
  for (const QJsonValue& e : top.value("entries").toArray())
    names << e.toObject().value("name").toString() + ":" + e.toObject().value("type").toString();
  EXPECT_TRUE(names.contains("sub:folder")) << names.join(' ').toStdString();
  EXPECT_TRUE(names.contains("O1234.NC:file")) << names.join(' ').toStdString();
  // Folders are listed before files.
  EXPECT_EQ(names.indexOf("sub:folder") < names.indexOf("O1234.NC:file"), true);

  const QJsonObject sub = Api::json(api.get("/api/v1/machines/0/folders/read?path=sub"));
  ASSERT_EQ(sub.value("entries").toArray().size(), 1);
  // "%\nO3000\nM30\n%\n" is 2 + 6 + 4 + 2 = 14 bytes.
  EXPECT_EQ(sub.value("entries").toArray()[0].toObject().value("size").toInt(), 14);

  const QJsonObject view = Api::json(api.get("/api/v1/machines/0/files/read?path=O1234.NC"));
  EXPECT_EQ(view.value("text").toString().toUtf8(), kProgram);
  // toBool(true) makes a missing truncated field fail; the small program must come back whole.
  EXPECT_FALSE(view.value("truncated").toBool(true));

  struct Case {
    const char* what;
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"parent folder", "/api/v1/machines/0/folders/read?path=..", 403},
      {"parent's file", "/api/v1/machines/0/files/read?path=../secret.txt", 403},
      {"dots in the middle", "/api/v1/machines/0/files/read?path=sub/../../secret.txt", 403},
      {"absolute elsewhere", "/api/v1/machines/0/files/read?path=/etc/passwd", 403},
      {"a link out of the folder", "/api/v1/machines/0/folders/read?path=up", 403},
      {"a file linked from outside", "/api/v1/machines/0/files/read?path=secret.NC", 403},
      {"missing file", "/api/v1/machines/0/files/read?path=NOPE.NC", 404},
      {"an unknown folder kind", "/api/v1/machines/0/folders/home", 404},
      {"the save folder", "/api/v1/machines/0/folders/save", 200},
      {"an absolute name inside", nullptr, 200},
  };
  for (const Case& c : cases) {
    // The case with a null path asks for O1234.NC by its absolute path inside the read folder,
    // which is allowed.
    const QString path = c.path ? QString(c.path) : "/api/v1/machines/0/files/read?path=" + api.shop.root() + "programs/O1234.NC";
    const Reply r = api.get(path);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body.constData();
    // No reply, allowed or refused, may carry secret.txt's text.
    EXPECT_FALSE(r.body.contains("not for the web")) << c.what;
  }
}

// One send and one receive, both through the API, fill the journal with two rows before the
// filters are checked.
TEST(ApiJournal, FiltersAsTheJournalCommand) {
  Api api;
  ASSERT_TRUE(api.start()) << api.shop.log().toStdString();
  ASSERT_EQ(api.post("/api/v1/machines/0/send", R"({"file": "O1234.NC"})").status, 202);
  ASSERT_TRUE(api.shop.wait_log("Mill: Finished Sending", 30000));
  ASSERT_EQ(api.post("/api/v1/machines/1/receive", R"({"file": "PART7"})").status, 202);
  ASSERT_TRUE(wait_until([&] { return Api::json(api.get("/api/v1/journal")).value("rows").toArray().size() == 2; }, 30000))
      << api.get("/api/v1/journal").body.constData();

  // The rows are the command's JSON rows.
  QProcess cmd;
  cmd.start(LATHMERE_PATH, {"--data-dir", api.shop.root(), "journal", "--json"});
  ASSERT_TRUE(cmd.waitForFinished(10000));
  const QJsonArray from_command = QJsonDocument::fromJson(cmd.readAllStandardOutput()).array();
  // With limit=0 the rows must equal the command's JSON output exactly.
  QJsonArray from_api = Api::json(api.get("/api/v1/journal?limit=0")).value("rows").toArray();
  EXPECT_EQ(from_api, from_command);

  struct Case {
    const char* query;
    QStringList kinds;  // newest first
  };
  // Expected kinds are newest first: lower-case "mill" still finds the Mill, file takes *
  // wildcards, limit=1 keeps only the newest, and combined filters must all hold, so the lathe has
  // no send.
  const Case cases[] = {
      {"", {"receive", "send"}},
      {"?machine=mill", {"send"}},
      {"?kind=receive", {"receive"}},
      {"?file=*O1234*", {"send"}},
      {"?file=*PART7*", {"receive"}},
      {"?limit=1", {"receive"}},
      {"?since=today", {"receive", "send"}},
      {"?until=2001-01-01", {}},
      {"?machine=Lathe&kind=send", {}},
  };
  for (const Case& c : cases) {
    QStringList kinds;
    for (const QJsonValue& row : Api::json(api.get(QString("/api/v1/journal") + c.query)).value("rows").toArray()) {
      kinds << row.toObject().value("kind").toString();
      EXPECT_EQ(row.toObject().value("origin").toString(), "web");
    }
    EXPECT_EQ(kinds, c.kinds) << c.query;
  }
  // A hash taken from a journal row must match exactly one row.
  const QByteArray sent_hash = from_command[0].toObject().value("sha256").toString().toLatin1();
  EXPECT_EQ(Api::json(api.get("/api/v1/journal?sha256=" + sent_hash)).value("rows").toArray().size(), 1);
  // Malformed dates, a non-number and a negative limit each give 400 rather than being ignored.
  for (const char* bad : {"?since=yesterday-ish", "?until=2026-13-45", "?limit=many", "?limit=-1"})
    EXPECT_EQ(api.get(QString("/api/v1/journal") + bad).status, 400) << bad;
}

// ---------------------------------------------------------------- the event stream

// An open event stream, read as it comes.
class Stream {
 public:
  // A raw HTTP/1.1 request keeps the response open so it can be read piece by piece; if the
  // connect fails nothing is sent and open() stays false.
  Stream(quint16 port, const QByteArray& token) {
    socket_.connectToHost(QHostAddress::LocalHost, port);
    if (!socket_.waitForConnected(5000)) return;
    socket_.write("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    socket_.waitForBytesWritten(5000);
  }
  // Reads what has arrived (waiting up to `ms` for more).
  void pump(int ms = 50) {
    // Blocks only when nothing is buffered, for at most ms, then appends whatever has come.
    if (socket_.bytesAvailable() == 0) socket_.waitForReadyRead(ms);
    data_ += socket_.readAll();
  }
  bool wait_for(const QByteArray& text, int timeout_ms) {
    return wait_until([&] { pump(); return data_.contains(text); }, timeout_ms);
  }
  const QByteArray& data() const { return data_; }
  bool open() const { return socket_.state() == QAbstractSocket::ConnectedState; }

  struct Event {
    quint64 id = 0;
    QByteArray kind;
    QJsonObject data;
  };
  // Skips the HTTP headers up to the first CRLF blank line, then splits the body on blank lines; a
  // block still lacking its closing blank line is left out, and blocks with no event line, such as
  // comments, are dropped.
  std::vector<Event> events() const {
    std::vector<Event> out;
    const qsizetype body = data_.indexOf("\r\n\r\n");
    QList<QByteArray> blocks;
    QByteArray rest = data_.mid(body + 4);
    qsizetype at;
    while ((at = rest.indexOf("\n\n")) >= 0) {
      blocks << rest.left(at);
      rest = rest.mid(at + 2);
    }
    for (const QByteArray& b : blocks) {
      Event e;
      for (const QByteArray& line : b.split('\n')) {
        // A field seen twice in a block keeps its last value; data is parsed as one JSON object
        // per line.
        if (line.startsWith("id: ")) e.id = line.mid(4).toULongLong();
        if (line.startsWith("event: ")) e.kind = line.mid(7);
        if (line.startsWith("data: ")) e.data = QJsonDocument::fromJson(line.mid(6)).object();
      }
      if (!e.kind.isEmpty()) out.push_back(e);
    }
    return out;
  }

 private:
  QTcpSocket socket_;
  QByteArray data_;
};

TEST(ApiEvents, TheStreamCarriesATransfersStartProgressAndEndInOrder) {
  Api api;
  write_file(api.shop.root() + "programs/O2000.NC", long_program());
  ASSERT_TRUE(api.start()) << api.shop.log().toStdString();

  // The stream is opened before the send so it hears the transfer from its start.
  Stream stream(api.port, api.token);
  // The comment line the server writes first shows the stream is live; the raw headers are checked
  // after it.
  ASSERT_TRUE(stream.wait_for(": lathmere events", 5000)) << stream.data().constData();
  EXPECT_TRUE(stream.data().startsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(stream.data().toLower().contains("content-type: text/event-stream"));

  ASSERT_EQ(api.post("/api/v1/machines/0/send", R"({"file": "O2000.NC"})").status, 202);
  ASSERT_TRUE(stream.wait_for("event: transfer-ended", 30000)) << stream.data().right(2000).constData();

  quint64 last_id = 0;
  std::vector<QByteArray> mill;  // the mill's transfer events and progress, in order
  std::vector<int> percents;
  bool finished_note = false;
  for (const Stream::Event& e : stream.events()) {
    // Ids must rise strictly across the whole stream, not just across the mill's events.
    EXPECT_GT(e.id, last_id);
    last_id = e.id;
    // Events for other machines, or with no machine field (read as -1), are skipped.
    if (e.data.value("machine").toInt(-1) != 0) continue;
    if (e.kind == "transfer-started" || e.kind == "transfer-ended") mill.push_back(e.kind);
    // Only visible progress events count toward the order check.
    if (e.kind == "progress" && e.data.value("visible").toBool()) {
      mill.push_back(e.kind);
      percents.push_back(e.data.value("percent").toInt());
    }
    if (e.kind == "note" && e.data.value("text").toString() == "Finished Sending") finished_note = true;
    if (e.kind == "transfer-started") {
      EXPECT_EQ(e.data.value("kind").toString(), "send");
      EXPECT_EQ(e.data.value("origin").toString(), "web");
      EXPECT_EQ(e.data.value("file").toString(), api.shop.root() + "programs/O2000.NC");
      EXPECT_EQ(e.data.value("state").toString(), "sending");
    }
    if (e.kind == "transfer-ended") {
      EXPECT_EQ(e.data.value("outcome").toString(), "finished");
      EXPECT_EQ(e.data.value("name").toString(), "Mill");
      EXPECT_EQ(e.data.value("state").toString(), "finished");
      EXPECT_EQ(e.data.value("sha256").toString().size(), 64);
    }
  }
  EXPECT_TRUE(finished_note);
  // Start, then progress steps, then the end; the steps go up, through the middle.
  ASSERT_GE(mill.size(), 4u);
  // At least four entries: the start, two progress steps and the end.
  EXPECT_EQ(mill.front(), "transfer-started");
  EXPECT_EQ(mill.back(), "transfer-ended");
  for (size_t i = 1; i + 1 < mill.size(); ++i) EXPECT_EQ(mill[i], "progress") << i;
  QStringList shown;
  for (int p : percents) shown << QString::number(p);
  // As the send ends the bar is set back to 0 (before the transfer's end).
  if (percents.size() > 1 && percents.back() == 0) percents.pop_back();
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << shown.join(' ').toStdString();
  // A step between 10 and 90 shows the bar passed through the middle rather than jumping from 0 to
  // 100.
  EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](int p) { return p > 10 && p < 90; }));
}

TEST(ApiEvents, StreamsHaveACapOfTheirOwnAndTheAppIsStillAnswered) {
  Api api;
  ASSERT_TRUE(api.start()) << api.shop.log().toStdString();

  // 64 streams: more than the server's cap of other connections leaves room for.
  std::vector<std::unique_ptr<Stream>> streams;
  // Each stream holds its own socket open and is confirmed live before the next is opened.
  for (int i = 0; i < 64; ++i) {
    streams.push_back(std::make_unique<Stream>(api.port, api.token));
    ASSERT_TRUE(streams.back()->wait_for(": lathmere events", 5000)) << i;
  }
  const Reply full = api.get("/api/v1/events");
  // One more stream, asked through curl, is refused with 503 and a five-second Retry-After.
  EXPECT_EQ(full.status, 503);
  EXPECT_TRUE(full.headers.contains("Retry-After: 5"));
  // The app, the API and the page are answered beside them.
  EXPECT_EQ(curl(api.url("/?command=NOTIFY")).status, 200);
  EXPECT_EQ(api.get("/api/v1/machines").status, 200);

  // Every stream hears a note; a closed one makes room for the next.
  ASSERT_EQ(api.post("/api/v1/machines/0/reset").status, 202);
  // A reset on the mill produces a note that every open stream must receive.
  for (auto& s : streams) EXPECT_TRUE(s->wait_for("event: note", 10000));
  // Dropping the last stream closes its socket; the server may notice late, so a new stream is
  // retried until one gets in.
  streams.pop_back();
  ASSERT_TRUE(wait_until([&] {
    // Each try makes and drops its own stream, so a failed try does not keep a slot.
    Stream next(api.port, api.token);
    return next.wait_for(": lathmere events", 1000);
  }, 10000));
}

TEST(ApiEvents, AQuietStreamIsKeptAliveAndClosingOneChangesNothing) {
  Api api;
  ASSERT_TRUE(api.start()) << api.shop.log().toStdString();
  Stream quiet(api.port, api.token);
  ASSERT_TRUE(quiet.wait_for(": lathmere events", 5000));
  // Nothing happens on the machines: a comment line every 15 s keeps the stream open.
  EXPECT_TRUE(quiet.wait_for(": keep-alive\n\n", 20000)) << quiet.data().constData();
  EXPECT_TRUE(quiet.open());
  {
    // A stream opened and closed at once; the server must keep serving the quiet one and the API.
    Stream gone(api.port, api.token);
    ASSERT_TRUE(gone.wait_for(": lathmere events", 5000));
  }
  ASSERT_EQ(api.post("/api/v1/machines/0/reset").status, 202);
  EXPECT_TRUE(quiet.wait_for("event: note", 10000));
  EXPECT_EQ(api.get("/api/v1/machines").status, 200);
}

// ---------------------------------------------------------------- the page

TEST(Dashboard, BrowsersGetThePageAndTheAppKeepsItsAnswers) {
  Api api;
  ASSERT_TRUE(api.start()) << api.shop.log().toStdString();

  // A browser-like Accept header gets the HTML page; curl without it gets the app's text answer on
  // the same path.
  const Reply page = curl(api.url("/"), {"-H", "Accept: text/html,application/xhtml+xml,*/*;q=0.8"});
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.headers.toLower().contains("content-type: text/html")) << page.headers.constData();
  EXPECT_TRUE(page.headers.contains("Content-Security-Policy: default-src 'self'"));
  EXPECT_TRUE(page.body.contains("/dashboard/dashboard.js"));
  // Nothing of the page comes from elsewhere.
  for (const char* file : {"/", "/dashboard/dashboard.js", "/dashboard/dashboard.css"}) {
    const Reply r = curl(api.url(file), {"-H", "Accept: text/html"});
    EXPECT_EQ(r.status, 200) << file;
    // No file of the page names an outside URL, so it loads from this server alone.
    EXPECT_FALSE(r.body.contains("http://") || r.body.contains("https://")) << file;
  }
  EXPECT_EQ(curl(api.url("/dashboard/nothing.js")).status, 404);

  // The app's `/` without a query is still its "Connected" status block.
  const Reply app = curl(api.url("/"));
  // The app's reply is INI text with CRLF line ends, starting with the [Lathmere] section.
  EXPECT_TRUE(app.body.startsWith("[Lathmere]\r\n")) << app.body.constData();
  EXPECT_TRUE(app.body.contains("Status=Connected\r\n"));
}

}  // namespace
}  // namespace lathmere::test
