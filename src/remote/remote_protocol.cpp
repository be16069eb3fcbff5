/*
 * Turns one decoded query into the app's reply bytes. handle first updates the shared state in a
 * fixed order (file name; machine name, index and selection; mask; folder) and then dispatches on
 * the upper-cased command. The reply builders only read that state and the current machine's view
 * from RemoteProgram. Actions are never run here; they go to schedule_action and happen after the
 * reply. Commands that move the folder check the target and fall back to the machine's read folder
 * or the drives level.
 */
#include "remote/remote_protocol.h"

#include "remote/remote_paths.h"
#include "settings/data_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

namespace lathmere {

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// Every reply line is UTF-8 ended by CR LF.
QByteArray line(const QString& key, const QString& value) { return (key + value).toUtf8() + kCrLf; }

// The value of a parameter, its name matched without regard to case ("" when absent).
QString param(const RemoteQuery& q, const char* name) {
  for (const auto& [k, v] : q)
    if (k.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return v;
  return {};
}

bool folder_exists(const QString& folder) { return !folder.isEmpty() && QFileInfo(folder).isDir(); }

// A file's text: the system's 8-bit code page here is Latin-1, unless a byte-order mark
// says otherwise.
QString decode_text(const QByteArray& bytes) {
  // encodingForData recognises a byte-order mark. Without one, Latin-1 maps every byte to a
  // character, so decoding never fails.
  if (auto encoding = QStringConverter::encodingForData(bytes)) {
    QStringDecoder decoder(*encoding);
    return decoder.decode(bytes);
  }
  return QString::fromLatin1(bytes);
}

}  // namespace

QString remote_file_time(const QDateTime& t) {
  const int hour = t.time().hour();
  // Example: hour 0 gives 12 AM, 12 gives 12 PM, 13 gives 1 PM.
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  return QStringLiteral("%1/%2/%3;%4:%5%6")
      .arg(t.date().month())
      .arg(t.date().day())
      .arg(t.date().year(), 4, 10, QLatin1Char('0'))
      .arg(h12)
      .arg(t.time().minute(), 2, 10, QLatin1Char('0'))
      .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

int RemoteHandler::current() const {
  // With a single machine the answer is 0 whatever was named; otherwise an index of -1 also falls
  // back to 0.
  if (!program_.multi_machine()) return 0;
  return machine_index_ < 0 ? 0 : machine_index_;
}

void RemoteHandler::set_mask(const QString& value) {
  QString v = value;
  while (v.contains(QLatin1String("**"))) v.replace(QLatin1String("**"), QLatin1String("*"));
  mask_ = v.isEmpty() ? QStringLiteral("*") : v;
}

QString RemoteHandler::default_mask(const RemoteMachineView& m) const {
  // Example: FilterFiles on with extension ".nc" gives "*.nc"; with filtering off or no extension,
  // "*".
  if (m.filter_files && !m.default_extension.isEmpty()) return QLatin1Char('*') + m.default_extension;
  return QStringLiteral("*");
}

void RemoteHandler::set_folder(QString folder) {
  // A request without a path resets the mask and goes to the machine's read folder. Without one,
  // the folder becomes the drives level, and the front end is asked to show its drives view.
  if (folder.isEmpty()) {
    const RemoteMachineView m = current_machine();
    mask_ = default_mask(m);
    folder = m.default_read_dir;
    if (folder.isEmpty()) program_.show_drives();
  }
  folder_ = folder.isEmpty() ? kDrivesLevel : normalize_remote_folder(folder);
}

void RemoteHandler::home_folder() {
  const RemoteMachineView m = current_machine();
  mask_ = default_mask(m);
  // With no read folder the folder stays where it was, but the mask is still reset.
  if (!m.default_read_dir.isEmpty()) set_folder(m.default_read_dir);
}

QString RemoteHandler::resolve_file_name(const QString& name) const {
  const RemoteMachineView m = current_machine();
  QString n = name;
  // The default extension is added only when it has no wildcard and the name's file part has no
  // dot, e.g. "P100" with ".nc" becomes "P100.nc".
  if (!m.default_extension.isEmpty() && !m.default_extension.contains(QLatin1Char('*')) &&
      !file_part(n).contains(QLatin1Char('.')))
    n += m.default_extension;
  // A name without a folder goes to the save folder, and to the browser's folder when the save
  // folder is empty.
  if (!has_folder_part(n)) n = m.default_save_dir + n;
  if (!has_folder_part(n)) n = program_.browser_folder() + n;
  return with_slashes(n);
}

QByteArray RemoteHandler::status_block(const QString& status_text) const {
  const RemoteMachineView m = current_machine();
  // Auto-serve takes precedence: it gives 1, binary file type 1 gives 2, anything else 0.
  const QString mode = m.auto_serve ? QStringLiteral("1") : m.file_type == 1 ? QStringLiteral("2") : QStringLiteral("0");
  QByteArray b = QByteArrayLiteral("[Lathmere]") + kCrLf;
  b += line(QStringLiteral("DefaultExt="), m.default_extension);
  b += line(QStringLiteral("Mask="), mask_);
  b += line(QStringLiteral("Mode="), mode);
  b += line(QStringLiteral("Status="), status_text.isEmpty() ? m.status : status_text);
  b += line(QStringLiteral("Version="), QStringLiteral("3"));
  b += line(QStringLiteral("CurrentFilename="), filename_);
  b += line(QStringLiteral("Path="), folder_);
  return b;
}

QByteArray RemoteHandler::folder_block() const {
  QByteArray b = line(QStringLiteral("Path="), folder_);
  QStringList entries;
  if (folder_ == kDrivesLevel) {
    entries = drive_roots();
  } else {
    // A mask with a dot is a file pattern such as "*.nc"; applied to folders it would hide them,
    // so folders are then listed with "*".
    const QString pattern = mask_.contains(QLatin1Char('.')) ? QStringLiteral("*") : mask_;
    entries = QDir(folder_).entryList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }
  int n = 0;
  for (const QString& e : entries) {
    // At most kRemoteListLimit (151) entries are sent, and FolderCount gives the number sent, not
    // the number found.
    if (n == kRemoteListLimit) break;
    b += line(QStringLiteral("Folder%1=").arg(n++), e);
  }
  b += line(QStringLiteral("FolderCount="), QString::number(n));
  return b;
}

QByteArray RemoteHandler::file_block() const {
  // "\" is no real directory, so at the drives level the files of "/" are listed.
  const QString folder = folder_ == kDrivesLevel ? QStringLiteral("/") : folder_;
  QByteArray b;
  int n = 0;
  for (const QFileInfo& f : QDir(folder).entryInfoList({mask_}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
    if (n == kRemoteListLimit) break;
    // Each entry reads "NAME;(SIZE) TIME", the size in bytes and the time as remote_file_time
    // gives it.
    b += line(QStringLiteral("File%1=").arg(n++),
              QStringLiteral("%1;(%2) %3").arg(f.fileName()).arg(f.size()).arg(remote_file_time(f.lastModified())));
  }
  b += line(QStringLiteral("FileCount="), QString::number(n));
  return b;
}

QByteArray RemoteHandler::machine_block() const {
  const QStringList names = program_.machine_names();
  QByteArray b = line(QStringLiteral("MachineCount="), QString::number(names.size()));
  for (int i = 0; i < names.size(); ++i) b += line(QStringLiteral("Machine%1=").arg(i), names[i]);
  // With several machines this is the name the request gave or defaulted to; otherwise it is the
  // selected machine's name, or empty when the selection is -1.
  const QString current_name = program_.multi_machine() ? machine_name_ : names.value(program_.selected_machine());
  b += line(QStringLiteral("CurrentMachine="), current_name);
  return b;
}

QByteArray RemoteHandler::short_status() const {
  const RemoteMachineView m = current_machine();
  // Unlike the other blocks, the status line here has no CR LF after it.
  return QByteArrayLiteral("[Lathmere]") + kCrLf + QByteArrayLiteral("Mode=") + (m.auto_serve ? "1" : "0") + kCrLf +
         QByteArrayLiteral("Status=") + m.status.toUtf8();
}

QByteArray RemoteHandler::busy_reply() const {
  return QByteArrayLiteral("Status: Sending in progress<br>File:") + current_machine().nc_filename.toUtf8() +
         QByteArrayLiteral("</td>");
}

QByteArray RemoteHandler::file_view(const QString& name) const {
  QFile f(name);
  // A missing path, a folder and an unreadable file all give the same reply.
  if (!QFileInfo(name).isFile() || !f.open(QIODevice::ReadOnly)) return QByteArrayLiteral("File not found");
  const QByteArray head = QByteArrayLiteral("Status:") + current_machine().status.toUtf8() + QByteArrayLiteral("<br>") +
                          kCrLf + name.toUtf8() + kCrLf;
  // A file over kRemoteViewLimit sends only its first 50000 bytes, as Latin-1 whatever its
  // byte-order mark, with line ends left as they are, followed by the size note.
  if (f.size() > kRemoteViewLimit) {
    return head + QString::fromLatin1(f.read(kRemoteViewLimit)).toUtf8() + kCrLf +
           QByteArrayLiteral("File over ") + QByteArray::number(kRemoteViewLimit) + QByteArrayLiteral(" Chars");
  }
  QByteArray b = head;
  const QString text = decode_text(f.readAll());
  if (text.isEmpty()) return b;
  QString t = text;
  // Every line end becomes "\n" and one trailing end is dropped, so the last line is not empty;
  // each line then gets CR LF. Example: "A\rB\r\n" gives "A\r\nB\r\n".
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  if (t.endsWith(QLatin1Char('\n'))) t.chop(1);
  for (const QString& l : t.split(QLatin1Char('\n'))) b += l.toUtf8() + kCrLf;
  return b;
}

QByteArray RemoteHandler::folders_reply(const QString& status_text) const {
  return status_block(status_text) + folder_block() + file_block();
}

void RemoteHandler::folders_fallback(const QString& candidate) {
  // An existing candidate is used; otherwise the read folder, or the current folder again when
  // there is none. An empty candidate never exists, which makes FOLDERS go straight to the read
  // folder.
  if (folder_exists(candidate)) {
    set_folder(candidate);
    return;
  }
  const QString read_dir = current_machine().default_read_dir;
  set_folder(read_dir.isEmpty() ? folder_ : read_dir);
}

QByteArray RemoteHandler::handle(const RemoteQuery& query) {
  // A request without parameters is a connection check and leaves the shared state as it was.
  if (query.isEmpty()) return status_block(QStringLiteral("Connected"));

  const QString command = param(query, "command").toUpper();
  // filename_ is replaced by every request and is empty when the parameter is absent.
  filename_ = QUrl::fromPercentEncoding(param(query, "filename").toUtf8());
  // `version` is accepted and not used.

  const QStringList names = program_.machine_names();
  machine_name_ = param(query, "machine");
  // Without a machine parameter the selected machine's name is used, which is empty when nothing
  // is selected.
  if (machine_name_.isEmpty()) machine_name_ = names.value(program_.selected_machine());
  machine_index_ = names.indexOf(machine_name_);
  // For an unknown name the index is 0 with a single machine, else the selected machine or 0; with
  // no machines at all it is -1.
  if (machine_index_ < 0) {
    if (!program_.multi_machine())
      machine_index_ = 0;
    else
      machine_index_ = program_.selected_machine() < 0 ? 0 : program_.selected_machine();
    if (names.isEmpty()) machine_index_ = -1;
  }
  // The selection is asked for only when it differs, and it takes effect after RemoteAccess's
  // delay.
  if (machine_index_ >= 0 && machine_index_ != program_.selected_machine()) program_.select_machine(machine_index_);

  // Mask and folder are set by every request, so an absent mask becomes "*" and an absent path the
  // machine's home folder.
  set_mask(param(query, "mask"));
  set_folder(param(query, "path").trimmed());

  const int machine = current();
  // LOG only updates the state above and answers with an empty body.
  if (command == QLatin1String("LOG")) return {};
  if (command == QLatin1String("RESET")) {
    // The reset runs after the reply, while comm_ready is posted now; the mask is forced to "*"
    // after set_folder set it.
    program_.schedule_action(machine, RemoteCommand::Reset, {});
    mask_ = QStringLiteral("*");
    program_.comm_ready(machine);
    return status_block({});
  }
  if (command == QLatin1String("RECEIVE") || command == QLatin1String("SEND")) {
    // Receive is refused as well as send while the machine is punching.
    if (current_machine().punching) return busy_reply();
    const QString file = resolve_file_name(filename_);
    if (command == QLatin1String("RECEIVE")) {
      program_.schedule_action(machine, RemoteCommand::Receive, file);
    } else if (QFileInfo(file).isFile()) {
      program_.schedule_action(machine, RemoteCommand::Send, file);
    } else {
      program_.note(machine, QStringLiteral("File not found:") + file);
    }
    return short_status();
  }
  if (command == QLatin1String("STATUS")) {
    QString text = QStringLiteral("Choose Machine");
    if (machine_index_ >= 0) {
      // STATUS without a file name also moves the folder to the machine's home.
      if (filename_.isEmpty()) home_folder();
      text = current_machine().status;
    }
    return status_block(text) + machine_block();
  }
  if (command == QLatin1String("NOTIFY")) return short_status();
  if (command == QLatin1String("MACHINE")) return status_block({}) + folder_block() + machine_block();
  if (command == QLatin1String("FOLDERS")) {
    // At a drive root or the drives level, FOLDERS shows the drives; a folder that no longer
    // exists falls back.
    if (folder_ == kDrivesLevel || is_drive_root(folder_))
      set_folder(kDrivesLevel);
    else if (!folder_exists(folder_))
      folders_fallback(QString());
    return folders_reply(QStringLiteral("Folders Loaded"));
  }
  if (command == QLatin1String("UPLEVEL")) {
    // UPLEVEL from a drive root goes to the drives level, since a root has no parent the app
    // should see.
    if (folder_ == kDrivesLevel || is_drive_root(folder_))
      set_folder(kDrivesLevel);
    else
      folders_fallback(parent_folder(folder_));
    return folders_reply(QStringLiteral("Folders Loaded"));
  }
  if (command == QLatin1String("DOWNLEVEL")) {
    const QString down = param(query, "downfolder").trimmed();
    // At the drives level the down name is a whole drive root such as "/media/usb/"; otherwise it
    // is appended, e.g. "/home/" and "nc" give "/home/nc/". An empty or missing target gives an
    // empty body and leaves the folder unchanged.
    const QString target = normalize_remote_folder(folder_ == kDrivesLevel ? down : folder_ + down);
    if (down.isEmpty() || !folder_exists(target)) return {};
    set_folder(target);
    return folders_reply(QStringLiteral("Folders Loaded"));
  }
  if (command == QLatin1String("VIEWFILE")) return file_view(resolve_file_name(filename_));
  // SEARCH lists the current folder with the mask this request set.
  if (command == QLatin1String("SEARCH")) return folders_reply(QStringLiteral("Search: ") + mask_);
  if (command == QLatin1String("HOMEFOLDER")) {
    home_folder();
    return folders_reply(QStringLiteral("Folders Loaded"));
  }
  // An unknown command is answered with the request's trimmed path parameter.
  return param(query, "path").trimmed().toUtf8();
}

}  // namespace lathmere
