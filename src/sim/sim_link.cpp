/*
 * Presents an in-process simulated control as an ordinary Port. Impl owns a VirtualLine: side a
 * carries every Port call made on SimLinkPort, and side b is driven by a SimControl that listens
 * on it. Impl listens on side a and re-emits its receive, CTS, break and error events as this
 * port's own. Framing set on side a is copied onto side b when settings change and before each
 * open. Open refuses to run while the profile reported errors, and the first Open past that check
 * starts side b and the control. make_sim_port derives the profile path and a JSON-lines log sink
 * from a data folder.
 */
#include "sim/sim_link.h"

#include "sim/virtual_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace lathmere::sim {

struct SimLinkPort::Impl : PortListener {
  SimLinkPort* owner;
  VirtualLine line;
  SimProfile profile;
  QStringList profile_errors;
  // Built in the constructor body because it needs line.b(). It is declared after line, so it is
  // destroyed before the line it points into.
  std::unique_ptr<SimControl> control;
  // Set by the first Open that passes the profile check and never cleared, so Close and a later
  // Open do not restart the control.
  bool started = false;

  Impl(SimLinkPort* o, Clock& c, TimerService& t, SimProfile p, QStringList errors, SimControl::Sink sink)
      : owner(o), line(c, t), profile(std::move(p)), profile_errors(std::move(errors)) {
    control = std::make_unique<SimControl>(line.b(), c, t, profile, std::move(sink));
    // The control hears side b and Impl hears side a; both listeners are set only once the control
    // exists.
    line.b().SetListener(control.get());
    line.a().SetListener(this);
  }
  ~Impl() override {
    // Clears both listeners before the members are destroyed, so the line holds no pointer to the
    // control or to this Impl while they go away.
    line.a().SetListener(nullptr);
    line.b().SetListener(nullptr);
  }
  // The control's side follows the PC's framing, so any setting talks to it.
  void mirror() {
    // Starts from side b's own settings so its device name, buffer sizes and flow settings stay,
    // and replaces only the four framing fields. Example: the PC at 9600 with 7 data bits gives
    // side b the same values, so the line's framing check passes and bytes arrive ungarbled.
    PortSettings s = line.b().Settings();
    const PortSettings& a = line.a().Settings();
    s.BaudRate = a.BaudRate;
    s.DataBits = a.DataBits;
    s.Parity = a.Parity;
    s.StopBits = a.StopBits;
    line.b().ApplySettings(s);
  }
  void OnRxChar(int count) override { owner->emit_rx(count); }
  void OnCTSChange(bool cts) override { owner->emit_cts(cts); }
  void OnBreak() override { owner->emit_break(); }
  void OnError(PortErrorKind kind, const QString& message) override { owner->emit_error(kind, message); }
};

SimLinkPort::SimLinkPort(const QString& device_name, SimProfile profile, QStringList profile_errors, Clock& clock,
                         TimerService& timers, SimControl::Sink sink)
    : d_(std::make_unique<Impl>(this, clock, timers, std::move(profile), std::move(profile_errors),
                                std::move(sink))) {
  // The port and side a start from default settings with only the device name set; side b keeps
  // its own defaults until mirror runs.
  PortSettings s;
  s.DeviceName = device_name;
  set_stored_settings(s);
  d_->line.a().ApplySettings(s);
}

SimLinkPort::~SimLinkPort() = default;

bool SimLinkPort::ApplySettings(const PortSettings& s) {
  set_stored_settings(s);
  const bool ok = d_->line.a().ApplySettings(s);
  // Framing is mirrored even when side a reports failure; the returned result is side a's alone.
  d_->mirror();
  return ok;
}

bool SimLinkPort::Open() {
  if (!d_->profile_errors.isEmpty()) {
    // Every Open fails with the joined messages while they exist, e.g. two errors become "e1; e2".
    set_last_error(d_->profile_errors.join(QStringLiteral("; ")));
    return false;
  }
  // Mirrored before side b opens, so the control starts on the PC's framing.
  d_->mirror();
  if (!d_->started) {
    d_->line.b().Open();
    d_->started = true;
    d_->control->start();
  }
  const bool ok = d_->line.a().Open();
  // Copied even on success, so a text left by an earlier failed Open is replaced.
  set_last_error(d_->line.a().LastError());
  return ok;
}

// Only side a closes; side b and the control keep running and see their CTS drop.
void SimLinkPort::Close() { d_->line.a().Close(); }
bool SimLinkPort::Active() const { return d_->line.a().Active(); }
void SimLinkPort::PurgeInput() {
  d_->line.a().PurgeInput();
  // The control sees the PC empty its input, as over a pseudo-terminal.
  if (d_->started) d_->control->peer_purged_input();
}
void SimLinkPort::PurgeOutput() { d_->line.a().PurgeOutput(); }
void SimLinkPort::SetDTR() { d_->line.a().SetDTR(); }
void SimLinkPort::ClearDTR() { d_->line.a().ClearDTR(); }
void SimLinkPort::SetRTS() { d_->line.a().SetRTS(); }
void SimLinkPort::ClearRTS() { d_->line.a().ClearRTS(); }
void SimLinkPort::SetXOn() { d_->line.a().SetXOn(); }
void SimLinkPort::SetXOff() { d_->line.a().SetXOff(); }
bool SimLinkPort::WriteByte(std::uint8_t b) { return d_->line.a().WriteByte(b); }
bool SimLinkPort::WriteAnsiString(const QByteArray& bytes) { return d_->line.a().WriteAnsiString(bytes); }
QByteArray SimLinkPort::ReadBytes() { return d_->line.a().ReadBytes(); }
int SimLinkPort::InputWaiting() const { return d_->line.a().InputWaiting(); }
bool SimLinkPort::CTS() const { return d_->line.a().CTS(); }
int SimLinkPort::outputWaiting() const { return d_->line.a().outputWaiting(); }
PortDeviceInfo SimLinkPort::DeviceInfo() const {
  PortDeviceInfo i;
  i.Description = QStringLiteral("Simulated control");
  i.Manufacturer = QStringLiteral("lathmere-sim");
  return i;
}
SimControl& SimLinkPort::control() { return *d_->control; }

// A missing profile file keeps the default profile with no errors; a file that fails to load
// yields errors that make every Open fail. Example: data folder D and name mill give
// D/sim/mill.json and D/sim/mill.log.
std::unique_ptr<Port> make_sim_port(const QString& device_name, const QString& name, const QString& data_folder,
                                    Clock& clock, TimerService& timers) {
  const QString dir = QDir(data_folder).filePath(QStringLiteral("sim"));
  const QString profile_path = QDir(dir).filePath(name + QStringLiteral(".json"));
  SimProfile profile;
  QStringList errors;
  if (QFileInfo::exists(profile_path)) errors = load_profile_file(profile_path, profile);
  SimControl::Sink sink;
  // Reports are logged only when the sim directory already exists; otherwise the sink stays empty.
  if (QFileInfo(dir).isDir()) {
    const QString log = QDir(dir).filePath(name + QStringLiteral(".log"));
    // Each report reopens the file in append mode and writes one compact JSON line; when the file
    // cannot be opened, that report is dropped.
    sink = [log](const QJsonObject& o) {
      QFile f(log);
      if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    };
  }
  return std::make_unique<SimLinkPort>(device_name, std::move(profile), std::move(errors), clock, timers,
                                       std::move(sink));
}

}  // namespace lathmere::sim
