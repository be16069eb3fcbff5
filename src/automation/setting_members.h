// The machine settings an automation client reads and writes by name (`BaudRate`,
// `DefaultReadDir`, ...): which field of MachineSettingsRecord each name stands for, its
// type on the bus, and the rules of a write. One table, used by the D-Bus service.
//
// Writes change the record in memory only (DNC.ini is not written); the caller hands the
// changed record to ChannelEngine::apply_settings.
// Errors: write_setting refuses a value of the wrong type and says why; nothing throws.
// Threading: pure functions on the record given; any thread.
#pragma once

#include <QString>
#include <QVariant>
#include <vector>

namespace lathmere {

struct MachineSettingsRecord;

enum class SettingType { Text, Integer, Boolean };

struct SettingMember {
  const char* name;  // the member's name (without Get/Set)
  SettingType type;
};

// Every setting member, in the interface's order.
const std::vector<SettingMember>& setting_members();
// The member of that name; null when there is none.
const SettingMember* find_setting_member(const QString& name);

// The value of member `name` in `r` (a QString, int or bool as the member's type); an
// invalid QVariant for an unknown name.
QVariant read_setting(const MachineSettingsRecord& r, const QString& name);

// Writes `value` into `r`. `Parity` takes the first character of a non-empty text and
// leaves the parity alone for an empty one. False (and *error) for an unknown name or a
// value that is not of the member's type; `r` is unchanged then.
bool write_setting(MachineSettingsRecord& r, const QString& name, const QVariant& value, QString* error);

}  // namespace lathmere
