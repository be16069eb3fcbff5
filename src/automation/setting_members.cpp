/*
 * Maps setting names to fields of MachineSettingsRecord through one static table of getter and
 * setter closures, built on first use and searched by name. text, integer and boolean build
 * entries from member pointers and convert through QVariant. Parity is written by hand because its
 * field holds one character. write_setting requires the QVariant's exact type to match the
 * member's type before calling the setter, so a value of another type is refused rather than
 * converted.
 */
#include "automation/setting_members.h"

#include "settings/machine_settings.h"

#include <functional>

namespace lathmere {

namespace {

struct Field {
  SettingMember member;
  std::function<QVariant(const MachineSettingsRecord&)> get;
  std::function<void(MachineSettingsRecord&, const QVariant&)> set;
};

// A template, so any field type that takes a QString assignment and fits in a QVariant can be
// used.
template <typename T>
Field text(const char* name, T MachineSettingsRecord::*f) {
  return {{name, SettingType::Text},
          [f](const MachineSettingsRecord& r) { return QVariant(r.*f); },
          [f](MachineSettingsRecord& r, const QVariant& v) { r.*f = v.toString(); }};
}

Field integer(const char* name, int MachineSettingsRecord::*f) {
  return {{name, SettingType::Integer},
          [f](const MachineSettingsRecord& r) { return QVariant(r.*f); },
          [f](MachineSettingsRecord& r, const QVariant& v) { r.*f = v.toInt(); }};
}

Field boolean(const char* name, bool MachineSettingsRecord::*f) {
  return {{name, SettingType::Boolean},
          [f](const MachineSettingsRecord& r) { return QVariant(r.*f); },
          [f](MachineSettingsRecord& r, const QVariant& v) { r.*f = v.toBool(); }};
}

const std::vector<Field>& fields() {
  // The order here is the order setting_members returns.
  static const std::vector<Field> table = [] {
    std::vector<Field> t;
    t.push_back(text("CommentChar", &MachineSettingsRecord::StartCommentChar));
    t.push_back(integer("BlockIncrement", &MachineSettingsRecord::RenumberIncrement));
    t.push_back(integer("StartBlock", &MachineSettingsRecord::RenumberStart));
    t.push_back(text("DefaultSaveDir", &MachineSettingsRecord::DefaultSaveDirectory));
    t.push_back(text("DefaultReadDir", &MachineSettingsRecord::DefaultReadDirectory));
    t.push_back(integer("CommPort", &MachineSettingsRecord::comm_port));
    t.push_back(integer("StopBits", &MachineSettingsRecord::comm_stop_bits));
    t.push_back(integer("EndofLine", &MachineSettingsRecord::EOB_type));
    t.push_back({{"Parity", SettingType::Text},
                 [](const MachineSettingsRecord& r) { return QVariant(QString(r.comm_parity)); },
                 [](MachineSettingsRecord& r, const QVariant& v) {
                   const QString s = v.toString();
                   // An empty text leaves the parity unchanged and still counts as a successful
                   // write.
                   if (!s.isEmpty()) r.comm_parity = s.at(0);
                 }});
    t.push_back(integer("Handshake", &MachineSettingsRecord::comm_handshake));
    t.push_back(boolean("SkipComments", &MachineSettingsRecord::StripComments));
    t.push_back(integer("DataBits", &MachineSettingsRecord::comm_data_bits));
    t.push_back(integer("Format", &MachineSettingsRecord::punch_format));
    t.push_back(integer("BaudRate", &MachineSettingsRecord::comm_baud_rate));
    t.push_back(text("AutoSaveString", &MachineSettingsRecord::AutoSaveCommand));
    t.push_back(text("ResetString", &MachineSettingsRecord::ResetCommand));
    t.push_back(text("SaveFileString", &MachineSettingsRecord::SaveCommand));
    t.push_back(text("GetFileString", &MachineSettingsRecord::GetCommand));
    t.push_back(text("SendCharAfter", &MachineSettingsRecord::AfterString));
    t.push_back(text("SendCharBefore", &MachineSettingsRecord::BeforeString));
    t.push_back(text("DefaultFileExt", &MachineSettingsRecord::DefaultExtension));
    t.push_back(integer("CharDelay", &MachineSettingsRecord::punch_wait));
    return t;
  }();
  return table;
}

const Field* find_field(const QString& name) {
  // A linear search with a case-sensitive comparison: "baudrate" does not find BaudRate.
  for (const Field& f : fields())
    if (name == QLatin1String(f.member.name)) return &f;
  return nullptr;
}

// The exact QVariant type a write must carry for each setting type.
QMetaType::Type wanted(SettingType t) {
  switch (t) {
    case SettingType::Text: return QMetaType::QString;
    case SettingType::Integer: return QMetaType::Int;
    case SettingType::Boolean: return QMetaType::Bool;
  }
  return QMetaType::UnknownType;
}

}  // namespace

const std::vector<SettingMember>& setting_members() {
  // Copied once from the table, so callers get the plain members without the closures.
  static const std::vector<SettingMember> members = [] {
    std::vector<SettingMember> m;
    for (const Field& f : fields()) m.push_back(f.member);
    return m;
  }();
  return members;
}

const SettingMember* find_setting_member(const QString& name) {
  const Field* f = find_field(name);
  return f ? &f->member : nullptr;
}

QVariant read_setting(const MachineSettingsRecord& r, const QString& name) {
  const Field* f = find_field(name);
  return f ? f->get(r) : QVariant();
}

bool write_setting(MachineSettingsRecord& r, const QString& name, const QVariant& value, QString* error) {
  const Field* f = find_field(name);
  // An unknown name fails before anything is touched.
  if (!f) {
    if (error) *error = QStringLiteral("There is no setting %1").arg(name);
    return false;
  }
  // No conversion is tried: an unsigned integer or a text sent to BaudRate fails, because its type
  // is not Int.
  if (value.metaType().id() != wanted(f->member.type)) {
    if (error)
      *error = QStringLiteral("%1 takes %2, not %3")
                   .arg(name,
                        f->member.type == SettingType::Text      ? QStringLiteral("a text")
                        : f->member.type == SettingType::Integer ? QStringLiteral("an integer")
                                                                 : QStringLiteral("a Boolean"),
                        QString::fromLatin1(value.typeName()));
    return false;
  }
  // The record changes only here, after both checks have passed.
  f->set(r, value);
  return true;
}

}  // namespace lathmere
