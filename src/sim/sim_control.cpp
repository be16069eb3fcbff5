/*
 * Simulates the serial side of a CNC control in one of three modes, picked by the profile's mode:
 * a drip-feed consumer that fills and drains a finite buffer and throttles the sender, a punch
 * that sends a file or a generated program at a set rate, or a script of operator steps. The
 * profile is read from JSON by load_profile, which checks every key and resolves file names.
 * SimControl forwards port events, commands and purges to Impl, which runs each mode on one-shot
 * and repeating timers. Impl reports every event through the sink as a JSON object stamped with
 * the clock's time.
 */
#include "sim/sim_control.h"

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <set>

namespace lathmere::sim {

namespace {

// Sets bit 7 so the character has an even number of one bits. For example, 'C' (0x43) has three
// ones and becomes 0xC3, while 'A' (0x41) has two and stays the same. Values above 127 already
// have bit 7 set and are returned unchanged.
int even_parity(int c) {
  if (c > 127) return c;
  int ones = 0;
  for (int v = c; v; v >>= 1) ones += v & 1;
  return (ones & 1) ? c | 0x80 : c;
}

// Empty and absolute names are returned unchanged, so an unset output or punch file stays empty. A
// relative name is joined to the base directory.
QString resolve(const QString& base, const QString& name) {
  if (name.isEmpty() || QDir::isAbsolutePath(name)) return name;
  return QDir(base).filePath(name);
}

}  // namespace

// Only the line parameters and flow control are filled in here; the other PortSettings fields keep
// their defaults.
PortSettings SimProfile::port_settings(const QString& device) const {
  PortSettings s;
  s.DeviceName = device;
  s.BaudRate = baud;
  s.DataBits = data_bits;
  // Only the first letter counts, in either case, so "even" also gives Even; anything else gives
  // None.
  s.Parity = parity.startsWith(QLatin1Char('E'), Qt::CaseInsensitive)   ? PortParity::Even
             : parity.startsWith(QLatin1Char('O'), Qt::CaseInsensitive) ? PortParity::Odd
                                                                        : PortParity::None;
  s.StopBits = stop_bits;
  // With RTS flow, the port's own RTS handling is switched off so that drip_start and drip_data
  // can raise and drop RTS as the buffer fills. CTS is obeyed on output.
  if (flow == QLatin1String("rts")) {
    s.Flow.RTS = RtsControl::Disable;  // the control drives RTS itself
    s.OutputCtsFlow = true;
  }
  return s;
}

// Updates the profile in place. An absent key keeps the field's current value, and a key with a
// bad value leaves its field untouched. Errors are collected rather than stopping at the first
// one, so a caller sees every problem in a single pass.
QStringList load_profile(const QJsonObject& o, const QString& base_dir, SimProfile& p) {
  QStringList errors;
  // A text key must be a JSON string and, if an allowed list is given, one of its entries exactly;
  // the comparison is case-sensitive, so "n" is rejected for parity.
  auto str = [&](const char* key, QString& field, QStringList allowed = {}) {
    if (!o.contains(QLatin1String(key))) return;
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) {
      errors << QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key));
      return;
    }
    if (!allowed.isEmpty() && !allowed.contains(v.toString())) {
      errors << QStringLiteral("\"%1\" must be one of %2").arg(QLatin1String(key), allowed.join(QStringLiteral(", ")));
      return;
    }
    field = v.toString();
  };
  // One lambda serves both int and double fields. The value is range-checked as a double and then
  // cast to the field's type, so 7.5 for data_bits passes the check and is stored as 7.
  auto num = [&](const char* key, auto& field, double min, double max) {
    if (!o.contains(QLatin1String(key))) return;
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble() || v.toDouble() < min || v.toDouble() > max) {
      errors << QStringLiteral("\"%1\" must be a number from %2 to %3").arg(QLatin1String(key)).arg(min).arg(max);
      return;
    }
    field = static_cast<std::remove_reference_t<decltype(field)>>(v.toDouble());
  };
  auto flag = [&](const char* key, bool& field) {
    if (!o.contains(QLatin1String(key))) return;
    if (!o.value(QLatin1String(key)).isBool()) {
      errors << QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key));
      return;
    }
    field = o.value(QLatin1String(key)).toBool();
  };
  // "comment" is accepted so that profiles can carry notes, but no field reads it.
  static const QStringList known = {
      QStringLiteral("mode"),      QStringLiteral("baud"),       QStringLiteral("data_bits"),
      QStringLiteral("parity"),    QStringLiteral("stop_bits"),  QStringLiteral("buffer"),
      QStringLiteral("rate"),      QStringLiteral("high"),       QStringLiteral("low"),
      QStringLiteral("flow"),      QStringLiteral("xon_first"),  QStringLiteral("xon_first_delay_ms"),
      QStringLiteral("strip_parity"), QStringLiteral("output"),  QStringLiteral("idle_ms"),
      QStringLiteral("punch_file"), QStringLiteral("eob"),       QStringLiteral("end"),
      QStringLiteral("format"),    QStringLiteral("start_delay_ms"), QStringLiteral("punch_rate"),
      QStringLiteral("obey_xoff"), QStringLiteral("steps"),      QStringLiteral("once"),
      QStringLiteral("start_on"),  QStringLiteral("comment"),   QStringLiteral("digest"),
      QStringLiteral("punch_generate")};
  // Unknown keys are reported but do not stop the known keys from being applied.
  for (const QString& k : o.keys())
    if (!known.contains(k)) errors << QStringLiteral("unknown key \"%1\"").arg(k);
  str("mode", p.mode, {QStringLiteral("drip"), QStringLiteral("punch"), QStringLiteral("script")});
  num("baud", p.baud, 1, 4000000);
  num("data_bits", p.data_bits, 7, 8);
  str("parity", p.parity, {QStringLiteral("N"), QStringLiteral("E"), QStringLiteral("O")});
  num("stop_bits", p.stop_bits, 1, 2);
  num("buffer", p.buffer, 1, 1 << 24);
  num("rate", p.rate, 0, 1e7);
  num("high", p.high, -1, 1 << 24);
  num("low", p.low, -1, 1 << 24);
  str("flow", p.flow, {QStringLiteral("xon"), QStringLiteral("rts"), QStringLiteral("none")});
  flag("xon_first", p.xon_first);
  num("xon_first_delay_ms", p.xon_first_delay_ms, 0, 3600000);
  flag("strip_parity", p.strip_parity);
  str("output", p.output);
  num("idle_ms", p.idle_ms, 1, 3600000);
  str("punch_file", p.punch_file);
  str("eob", p.eob, {QStringLiteral("crlf"), QStringLiteral("lf"), QStringLiteral("lfcrcr"), QStringLiteral("cr"), QStringLiteral("asis")});
  str("end", p.end, {QStringLiteral("percent"), QStringLiteral("dc4"), QStringLiteral("etx"), QStringLiteral("eot"), QStringLiteral("none")});
  str("format", p.format, {QStringLiteral("ascii"), QStringLiteral("iso")});
  num("start_delay_ms", p.start_delay_ms, 0, 3600000);
  str("start_on", p.start_on, {QStringLiteral("start"), QStringLiteral("purge"), QStringLiteral("go")});
  num("punch_rate", p.punch_rate, 0, 1e7);
  flag("obey_xoff", p.obey_xoff);
  flag("once", p.once);
  flag("digest", p.digest);
  num("punch_generate", p.punch_generate, 0, 1e15);
  // A valid list replaces the whole step list, including steps set earlier. Bad entries are
  // reported and skipped, and the remaining entries are still kept.
  if (o.contains(QLatin1String("steps"))) {
    if (!o.value(QLatin1String("steps")).isArray()) {
      errors << QStringLiteral("\"steps\" must be a list");
    } else {
      p.steps.clear();
      for (const QJsonValue& v : o.value(QLatin1String("steps")).toArray()) {
        // A non-object entry converts to an empty object, so it finds no operation and is reported
        // by the check below.
        QJsonObject step = v.toObject();
        static const QStringList ops = {QStringLiteral("send"), QStringLiteral("send_file"), QStringLiteral("wait_ms"),
                                        QStringLiteral("wait_data"), QStringLiteral("wait_silence"),
                                        QStringLiteral("receive"), QStringLiteral("punch"),
                                        QStringLiteral("wait_go")};
        int found = 0;
        for (const QString& op : ops) found += step.contains(op) ? 1 : 0;
        // An entry with two operations, such as send together with wait_ms, is rejected. Extra
        // keys such as idle_ms beside receive are not checked here.
        if (!v.isObject() || found != 1) {
          errors << QStringLiteral("step %1 must hold exactly one of %2").arg(p.steps.size() + 1).arg(ops.join(QStringLiteral(", ")));
          continue;
        }
        // Only the path-bearing operations are resolved against the profile's directory; send text
        // and the numbers are kept as written.
        for (const char* fk : {"send_file", "receive", "punch"})
          if (step.contains(QLatin1String(fk)))
            step.insert(QLatin1String(fk), resolve(base_dir, step.value(QLatin1String(fk)).toString()));
        p.steps.append(step);
      }
    }
  }
  // These are resolved after every key has been read, so a value set before this call is resolved
  // as well.
  p.output = resolve(base_dir, p.output);
  p.punch_file = resolve(base_dir, p.punch_file);
  // The check uses the derived marks. With buffer 256 and no high or low given, the marks are 192
  // and 64, which passes. Setting high to 10 alone fails, because the default low mark of 64 is
  // not below it.
  if (p.high_mark() > p.buffer || p.low_mark() >= p.high_mark())
    errors << QStringLiteral("the marks must satisfy low < high <= buffer");
  return errors;
}

// A file that cannot be read or does not parse to a JSON object yields a single error, and the
// profile is left untouched in that case.
QStringList load_profile_file(const QString& path, SimProfile& p) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("cannot read %1: %2").arg(path, f.errorString())};
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject())
    return {QStringLiteral("%1: not a JSON object (%2 at offset %3)").arg(path, err.errorString()).arg(err.offset)};
  // Relative paths in the profile are taken from the profile file's own directory. Each error is
  // prefixed with the file path.
  QStringList errors = load_profile(doc.object(), QFileInfo(path).absolutePath(), p);
  for (QString& e : errors) e = path + QStringLiteral(": ") + e;
  return errors;
}

// Converts file content into what goes on the line. For example, "G0\r\nX1\n" with crlf and
// percent becomes "G0\r\nX1\r\n%". With asis the content is kept byte for byte, and only the end
// character and the format are applied.
QByteArray punch_bytes(const QByteArray& content, const SimProfile& p) {
  QByteArray out;
  if (p.eob == QLatin1String("asis")) {
    out = content;
  } else {
    QByteArray eob = p.eob == QLatin1String("lf")       ? QByteArray("\n")
                     : p.eob == QLatin1String("lfcrcr") ? QByteArray("\n\r\r")
                     : p.eob == QLatin1String("cr")     ? QByteArray("\r")
                                                        : QByteArray("\r\n");
    QByteArray text = content;
    // CRLF is folded to LF first so that split gives one entry per line whatever the file used. A
    // lone CR stays inside its line.
    text.replace("\r\n", "\n");
    QList<QByteArray> lines = text.split('\n');
    // A final newline leaves an empty last piece; dropping it avoids sending an extra empty block.
    // Empty content yields just the end character.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (const QByteArray& l : lines) out += l + eob;
  }
  // For "none", and for any other value, no end character is added.
  if (p.end == QLatin1String("percent")) out += '%';
  else if (p.end == QLatin1String("dc4")) out += '\x14';
  else if (p.end == QLatin1String("etx")) out += '\x03';
  else if (p.end == QLatin1String("eot")) out += '\x04';
  // Parity is applied last, so the end-of-block characters and the end character get it too.
  if (p.format == QLatin1String("iso"))
    for (char& c : out) c = static_cast<char>(even_parity(static_cast<unsigned char>(c)));
  return out;
}

// A program of about `target` characters made as it is punched: "%", "O1234", numbered
// G01 lines, "M30", "%", each with the profile's end of block, then its end character,
// in its format. Nothing but the line being made is held.
class GeneratedProgram {
 public:
  // The pending buffer starts with the "%" and "O1234" blocks, so the first call to take already
  // has data to return.
  GeneratedProgram(std::int64_t target, const SimProfile& p) : target_(target), p_(p) {
    eob_ = p.eob == QLatin1String("lf")       ? QByteArray("\n")
           : p.eob == QLatin1String("lfcrcr") ? QByteArray("\n\r\r")
           : p.eob == QLatin1String("cr")     ? QByteArray("\r")
                                              : QByteArray("\r\n");
    add("%");
    add("O1234");
  }
  // The program is finished only once the final blocks have been made and every byte has been
  // handed out by take.
  bool finished() const { return done_ && pending_.isEmpty(); }
  std::int64_t produced() const { return produced_; }
  QByteArray sha1() const { return hash_.result().toHex(); }
  // Up to n characters of the program.
  QByteArray take(qsizetype n) {
    while (pending_.size() < n && !done_) more();
    const QByteArray out = pending_.left(n);
    pending_.remove(0, out.size());
    produced_ += out.size();
    hash_.addData(out);
    return out;
  }

 private:
  // made_ counts bytes generated, parity and end of block included, and more() compares it to the
  // target. produced_ only counts bytes handed out.
  void add(const QByteArray& line) {
    QByteArray l = line + eob_;
    if (p_.format == QLatin1String("iso"))
      for (char& c : l) c = static_cast<char>(even_parity(static_cast<unsigned char>(c)));
    made_ += l.size();
    pending_ += l;
  }
  // Adds one G01 block while the made size is below the target, so the program overshoots it by at
  // most one block plus the ending. For example, n_ = 100 gives "N100 G01 X3.0 Y-47.5 F250".
  void more() {
    if (made_ < target_) {
      ++n_;
      add("N" + QByteArray::number(n_) + " G01 X" + QByteArray::number(n_ % 97) + "." + QByteArray::number(n_ % 10) +
          " Y-" + QByteArray::number(n_ % 53) + ".5 F250");
      return;
    }
    // Once the target is reached, the closing blocks and the end character are queued together and
    // no further blocks are made.
    add("M30");
    add("%");
    QByteArray end;
    if (p_.end == QLatin1String("percent")) end = "%";
    else if (p_.end == QLatin1String("dc4")) end = "\x14";
    else if (p_.end == QLatin1String("etx")) end = "\x03";
    else if (p_.end == QLatin1String("eot")) end = "\x04";
    if (p_.format == QLatin1String("iso"))
      for (char& c : end) c = static_cast<char>(even_parity(static_cast<unsigned char>(c)));
    pending_ += end;
    done_ = true;
  }
  std::int64_t target_;
  // Refers to the profile held in Impl, whose generator member is declared after it and is
  // therefore destroyed first.
  const SimProfile& p_;
  QByteArray eob_;
  QByteArray pending_;
  std::int64_t made_ = 0, produced_ = 0, n_ = 0;
  bool done_ = false;
  QCryptographicHash hash_{QCryptographicHash::Sha1};
};

// Holds the state of all three modes together. Only the fields of the active mode change, except
// that a script's punch step also uses the punch fields.
struct SimControl::Impl {
  Port& port;
  Clock& clock;
  TimerService& timers;
  SimProfile p;
  Sink sink;
  // Holds the ids of one-shot timers that have not yet fired. Each one-shot removes its own id
  // when it fires, and the destructor cancels the ids that remain.
  std::set<TimerId> pending;      // single shots not yet run
  std::vector<TimerId> repeaters;
  bool done = false;
  // Each go lets through one waiter, either an armed go-started punch or a wait_go step. A go with
  // no waiter is kept until one appears.
  int gos = 0;                    // go commands not yet taken by a waiter
  bool purge_seen = false;        // the PC has emptied its input since the start

  // drip
  int fill = 0;
  // Holds fractional characters between ticks, so low rates still drain the buffer. For example,
  // 150 chars/s at 10 ms steps alternates taking 1 and 2 characters.
  double consume_budget = 0;
  std::int64_t last_consume = 0;
  bool xoff_sent = false;
  // These count characters that arrived while an XOFF was in force: in the current episode, the
  // largest episode, and the total for the program.
  std::int64_t episode_after_xoff = 0, max_after_xoff = 0, total_after_xoff = 0;
  int xoffs = 0;
  // When the first and the latest character of the program arrived, and the longest silence
  // between two arrivals (the time a control waited for the line).
  std::int64_t first_arrival_ms = 0, latest_arrival_ms = 0, max_gap_ms = 0;
  std::int64_t received = 0, overflow = 0;
  QCryptographicHash digest{QCryptographicHash::Sha1};
  std::int64_t last_data_ms = 0;
  QFile out_file;
  TimerId idle_timer = 0;
  bool ending = false;            // the command end: the program ends once the line is quiet

  // punch
  QByteArray punch_data;
  std::unique_ptr<GeneratedProgram> generated;  // punch_generate: made as it goes out
  // The position in punch_data of the next byte to send; it is not used for generated programs.
  qsizetype punch_pos = 0;
  bool held = false;
  int punch_xoffs = 0;
  // Counts the characters the punch may send now. It grows with time and shrinks with each write.
  double punch_budget = 0;
  std::int64_t punch_last = 0;
  TimerId punch_timer = 0;
  std::function<void()> punch_done;
  bool punch_armed = false;       // loaded, waiting for its start_on event

  // script
  int step = -1;
  std::int64_t step_start_count = 0;
  QByteArray capture;
  bool capturing = false;
  bool capture_armed = false;  // a send step began the next receive's capture
  QString capture_file;
  TimerId step_timer = 0;

  // The port, clock and timer service are held by reference and must outlive the control.
  Impl(Port& po, Clock& c, TimerService& t, SimProfile pr, Sink s)
      : port(po), clock(c), timers(t), p(std::move(pr)), sink(std::move(s)) {}
  // Cancels every outstanding timer, because their callbacks capture this object.
  ~Impl() {
    for (TimerId id : pending) timers.cancel(id);
    for (TimerId id : repeaters) timers.cancel(id);
  }

  // Every report gets the current clock time. With no sink set, reports are dropped.
  void report(QJsonObject o) {
    o.insert(QStringLiteral("t_ms"), static_cast<double>(clock.now_ms()));
    if (sink) sink(o);
  }
  // The timer id is only known after single_shot returns, so it is passed to the callback through
  // a shared holder, which lets the callback remove its own id from pending before running fn.
  TimerId later(std::int64_t ms, std::function<void()> fn) {
    auto holder = std::make_shared<TimerId>(0);
    const TimerId id = timers.single_shot(ms, [this, holder, fn = std::move(fn)] {
      pending.erase(*holder);
      fn();
    });
    *holder = id;
    pending.insert(id);
    return id;
  }
  // Repeating timers are kept until the destructor cancels them, unless stop_timer cancels one
  // earlier.
  TimerId every(std::int64_t ms, std::function<void()> fn) {
    const TimerId id = timers.repeating(ms, std::move(fn));
    repeaters.push_back(id);
    return id;
  }
  // Zeroing the id lets callers stop a timer that is not running, and stop it more than once.
  void stop_timer(TimerId& id) {
    if (id) {
      timers.cancel(id);
      pending.erase(id);
    }
    id = 0;
  }

  // ---- drip ----
  void drip_start() {
    // Starts from an empty buffer with no XOFF in force. DTR is raised, and with RTS flow so is
    // RTS, signalling that the control is ready.
    fill = 0;
    consume_budget = 0;
    last_consume = clock.now_ms();
    xoff_sent = false;
    if (p.flow == QLatin1String("rts")) port.SetRTS();
    port.SetDTR();
    // Asks for the program after the delay, with XON (DC1) or, under RTS flow, by raising RTS
    // again.
    if (p.xon_first) {
      later(p.xon_first_delay_ms, [this] {
        if (p.flow == QLatin1String("rts")) port.SetRTS();
        else port.WriteByte(17);
        report({{QStringLiteral("event"), QStringLiteral("xon_first")}});
      });
    }
    // Drains the buffer every 10 ms of timer time; drip_consume uses the real elapsed time, so
    // late ticks still drain the right amount.
    every(10, [this] { drip_consume(); });
  }

  // Takes characters out of the simulated buffer at the profile rate, then sends XON once the fill
  // has dropped to the low mark.
  void drip_consume() {
    const std::int64_t now = clock.now_ms();
    const std::int64_t dt = now - last_consume;
    last_consume = now;
    // An empty buffer throws away its budget, so idle time cannot build up into a burst of
    // consumption later.
    if (fill == 0) {
      consume_budget = 0;
      return;
    }
    // A rate of 0 empties the whole buffer on each tick.
    if (p.rate <= 0) {
      fill = 0;
    } else {
      // At rate 100 and dt 10 ms the budget grows by 1.0, so one character is taken. The whole
      // part of the budget, capped at the fill, is taken and the rest carries over.
      consume_budget += p.rate * static_cast<double>(dt) / 1000.0;
      const int take = static_cast<int>(std::min<double>(fill, std::floor(consume_budget)));
      fill -= take;
      consume_budget -= take;
    }
    // Hysteresis: XOFF is sent at the high mark and XON only at the low mark. With the default 256
    // buffer, that is at 192 and at 64.
    if (xoff_sent && fill <= p.low_mark()) {
      xoff_sent = false;
      if (p.flow == QLatin1String("rts")) port.SetRTS();
      else if (p.flow == QLatin1String("xon")) port.WriteByte(17);
      max_after_xoff = std::max(max_after_xoff, episode_after_xoff);
      report({{QStringLiteral("event"), QStringLiteral("xon")},
              {QStringLiteral("fill"), fill},
              {QStringLiteral("after_xoff"), static_cast<double>(episode_after_xoff)}});
    }
  }

  // Counts each arriving byte into the buffer, sends XOFF at the high mark, and writes the data to
  // the output file and the digest.
  void drip_data(const QByteArray& data) {
    QByteArray stored = data;
    if (p.strip_parity)
      for (char& c : stored) c = static_cast<char>(c & 0x7F);
    // Each byte is accounted for on its own, so XOFF goes out at the exact byte that reaches the
    // high mark, even inside a large read. Bytes beyond the buffer size are counted as overflow
    // rather than stored.
    for (qsizetype i = 0; i < stored.size(); ++i) {
      if (xoff_sent) ++episode_after_xoff, ++total_after_xoff;
      if (fill < p.buffer) ++fill;
      else ++overflow;
      // Only one XOFF is sent per episode; further bytes only raise the after-XOFF counts until
      // drip_consume sends XON.
      if (!xoff_sent && p.flow != QLatin1String("none") && fill >= p.high_mark()) {
        xoff_sent = true;
        ++xoffs;
        episode_after_xoff = 0;
        if (p.flow == QLatin1String("rts")) port.ClearRTS();
        else port.WriteByte(19);
        report({{QStringLiteral("event"), QStringLiteral("xoff")}, {QStringLiteral("fill"), fill}});
      }
    }
    // received is zeroed by drip_finish, so the first data after a program ends opens the file
    // again with truncation.
    if (received == 0 && !p.output.isEmpty()) {
      // A new program: it replaces the file of the last one.
      out_file.setFileName(p.output);
      if (!out_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        report({{QStringLiteral("event"), QStringLiteral("error")},
                {QStringLiteral("message"), QStringLiteral("cannot write %1: %2").arg(p.output, out_file.errorString())}});
    }
    const std::int64_t now = clock.now_ms();
    // Gaps are measured only between arrivals within one program, and the first arrival has no
    // gap.
    if (received == 0) first_arrival_ms = now;
    else max_gap_ms = std::max(max_gap_ms, now - latest_arrival_ms);
    latest_arrival_ms = now;
    received += stored.size();
    if (p.digest) digest.addData(stored);
    if (out_file.isOpen()) {
      out_file.write(stored);
      out_file.flush();
    }
    // Each arrival restarts the idle timer, so the program ends only after a full idle period of
    // silence.
    arm_drip_idle();
  }

  static constexpr int kQuietAfterEndMs = 100;
  void arm_drip_idle() {
    stop_timer(idle_timer);
    // After the end command the quiet time is 100 ms instead of idle_ms, for example 100 instead
    // of the default 2000.
    idle_timer = later(ending ? kQuietAfterEndMs : p.idle_ms, [this] { drip_finish(); });
  }

  // Reports the whole program, then resets its counters so that the next data starts a new one.
  // The buffer fill and the XOFF state are not reset, and they carry over.
  void drip_finish() {
    idle_timer = 0;
    ending = false;
    // An XOFF episode still open at the end counts toward the maximum.
    max_after_xoff = std::max(max_after_xoff, xoff_sent ? episode_after_xoff : 0);
    report({{QStringLiteral("event"), QStringLiteral("received")},
            {QStringLiteral("chars"), static_cast<double>(received)},
            {QStringLiteral("overflow"), static_cast<double>(overflow)},
            {QStringLiteral("xoffs"), xoffs},
            {QStringLiteral("max_after_xoff"), static_cast<double>(max_after_xoff)},
            {QStringLiteral("total_after_xoff"), static_cast<double>(total_after_xoff)},
            {QStringLiteral("span_ms"), static_cast<double>(latest_arrival_ms - first_arrival_ms)},
            {QStringLiteral("max_gap_ms"), static_cast<double>(max_gap_ms)},
            {QStringLiteral("file"), p.output},
            {QStringLiteral("sha1"), p.digest ? QString::fromLatin1(digest.result().toHex()) : QString()}});
    digest.reset();
    max_gap_ms = 0;
    received = overflow = total_after_xoff = max_after_xoff = episode_after_xoff = 0;
    xoffs = 0;
    if (out_file.isOpen()) out_file.close();
    if (p.once) done = true;
  }

  // ---- punch ----
  void punch_start(const QString& file, std::function<void()> when_done) {
    // Only the profile's own punch file is replaced by a generated program; a script step naming
    // another file reads that file.
    if (p.punch_generate > 0 && file == p.punch_file) {
      generated = std::make_unique<GeneratedProgram>(static_cast<std::int64_t>(p.punch_generate), p);
      punch_data.clear();
      punch_pos = 0;
      held = false;
      punch_xoffs = 0;
      punch_done = std::move(when_done);
      punch_armed = true;
      try_punch_start();
      return;
    }
    generated.reset();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
      report({{QStringLiteral("event"), QStringLiteral("error")},
              {QStringLiteral("message"), QStringLiteral("cannot read %1: %2").arg(file, f.errorString())}});
      // when_done still runs on a read error, so a script goes on to its next step.
      if (when_done) when_done();
      return;
    }
    punch_data = punch_bytes(f.readAll(), p);
    punch_pos = 0;
    held = false;
    punch_xoffs = 0;
    punch_done = std::move(when_done);
    punch_armed = true;
    try_punch_start();
  }

  // Sets off an armed punch when its start_on event has come.
  void try_punch_start() {
    // Does nothing unless a punch is armed. Purge and go conditions are checked each time this is
    // called, so it is called again on every purge and every go.
    if (!punch_armed) return;
    if (p.start_on == QLatin1String("purge") && !purge_seen) return;
    if (p.start_on == QLatin1String("go")) {
      // Consumes one go, so a go used here is not also seen by a wait_go step.
      if (gos == 0) return;
      --gos;
    }
    punch_armed = false;
    // The budget and its time are reset when sending begins, not when the punch is armed, so
    // waiting time does not build up into a burst.
    later(p.start_delay_ms, [this] {
      punch_budget = 0;
      punch_last = clock.now_ms();
      report({{QStringLiteral("event"), QStringLiteral("punch_start")},
              {QStringLiteral("chars"), static_cast<double>(punch_data.size())}});
      punch_timer = every(5, [this] { punch_tick(); });
      // The first tick runs at once, so the first character goes out right after the delay.
      punch_tick();
    });
  }

  // A script's wait_go step goes on when a go is there.
  void try_wait_go() {
    if (step < 0 || step >= p.steps.size() || !p.steps[step].contains(QLatin1String("wait_go")) || gos == 0) return;
    --gos;
    later(0, [this] { next_step(); });
  }

  // Characters per second from the port's current settings, divided by bits_per_character, which
  // is defined elsewhere.
  double line_cps() const {
    const PortSettings& s = port.Settings();
    return static_cast<double>(s.BaudRate) / bits_per_character(s);
  }

  // Sends as much as the budget allows every 5 ms, holds while an XOFF is in force, and reports
  // "punched" and runs punch_done when the data runs out.
  void punch_tick() {
    const std::int64_t now = clock.now_ms();
    const double cps = p.punch_rate > 0 ? p.punch_rate : line_cps();
    // The budget is capped at 20 ms of output plus one character. At punch_rate 1000 that cap is
    // 21, so a long XOFF cannot release a large burst.
    punch_budget = std::min(punch_budget + cps * static_cast<double>(now - punch_last) / 1000.0, cps * 0.02 + 1);
    punch_last = now;
    // While held, the budget still grows up to its cap, but nothing is written.
    if (held) return;
    qsizetype n = static_cast<qsizetype>(std::floor(punch_budget));
    // The very first tick sends at least one character, even at rates so low that the budget is
    // still below one.
    if (punch_pos == 0 && n == 0) n = 1;
    if (generated) {
      // Written only as far as the port takes it at once: the rest waits for the next tick.
      if (n > 0 && port.outputWaiting() < (1 << 20)) {
        const QByteArray chunk = generated->take(n);
        port.WriteAnsiString(chunk);
        punch_budget -= static_cast<double>(chunk.size());
      }
      if (!generated->finished()) return;
    } else {
      // The send is limited to what remains of the file, so the final tick may send fewer
      // characters than the budget.
      n = std::min(n, punch_data.size() - punch_pos);
      if (n > 0) {
        port.WriteAnsiString(punch_data.mid(punch_pos, n));
        punch_pos += n;
        punch_budget -= static_cast<double>(n);
      }
      if (punch_pos < punch_data.size()) return;
    }
    {
      // Only the punch timer stops; other timers, such as a script's, keep running.
      stop_timer(punch_timer);
      QJsonObject done{{QStringLiteral("event"), QStringLiteral("punched")},
                       {QStringLiteral("chars"), static_cast<double>(generated ? generated->produced() : punch_data.size())},
                       {QStringLiteral("xoffs"), punch_xoffs}};
      if (generated) done.insert(QStringLiteral("sha1"), QString::fromLatin1(generated->sha1()));
      report(done);
      // The callback is moved out and cleared before it runs, so a callback that starts another
      // punch can set a new punch_done without it being wiped.
      auto fn = std::move(punch_done);
      punch_done = nullptr;
      if (fn) fn();
    }
  }

  // With obey_xoff, XOFF (19, DC3) holds the punch and XON (17, DC1) releases it. If both appear
  // in one read, the last one wins. A repeated XOFF counts only once.
  void punch_data_in(const QByteArray& data) {
    if (!p.obey_xoff) return;
    for (char c : data) {
      if (c == 19 && !held) {
        held = true;
        ++punch_xoffs;
      } else if (c == 17) {
        held = false;
      }
    }
  }

  // ---- script ----
  void next_step() {
    // Stopping the step timer first means that no silence or wait timer from the previous step can
    // advance the script a second time.
    stop_timer(step_timer);
    ++step;
    if (step >= p.steps.size()) {
      report({{QStringLiteral("event"), QStringLiteral("script_done")}});
      done = true;
      return;
    }
    const QJsonObject s = p.steps[step];
    // wait_data counts only the bytes received after this step began.
    step_start_count = received;
    last_data_ms = clock.now_ms();
    QJsonObject r{{QStringLiteral("event"), QStringLiteral("step")}, {QStringLiteral("index"), step}};
    r.insert(QStringLiteral("op"), s.keys().value(0));
    report(r);
    if (s.contains(QLatin1String("send"))) {
      // A send followed by a receive (a prompt, XON) records from the moment it is sent:
      // the answer may come before the next step begins.
      if (p.steps.value(step + 1).contains(QLatin1String("receive"))) {
        capture.clear();
        capturing = true;
        capture_armed = true;
      }
      port.WriteAnsiString(s.value(QLatin1String("send")).toString());
      // Moving on through a zero-delay timer avoids recursion, and lets the send reach the port
      // before the next step starts.
      later(0, [this] { next_step(); });
    } else if (s.contains(QLatin1String("send_file"))) {
      QFile f(s.value(QLatin1String("send_file")).toString());
      if (f.open(QIODevice::ReadOnly)) port.WriteAnsiString(f.readAll());
      else report({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("message"), f.errorString()}});
      later(0, [this] { next_step(); });
    } else if (s.contains(QLatin1String("wait_ms"))) {
      // A wait_ms value that is missing or not a number reads as 0, which gives an immediate step.
      step_timer = later(s.value(QLatin1String("wait_ms")).toInt(), [this] { step_timer = 0; next_step(); });
    } else if (s.contains(QLatin1String("wait_data"))) {
      check_wait_data();
    } else if (s.contains(QLatin1String("wait_silence"))) {
      arm_silence(s.value(QLatin1String("wait_silence")).toInt());
    } else if (s.contains(QLatin1String("receive"))) {
      // The capture is kept when the preceding send already armed it, so an early answer is not
      // lost.
      if (!capture_armed) capture.clear();
      capture_armed = false;
      capturing = true;
      capture_file = s.value(QLatin1String("receive")).toString();
      // Without its own idle_ms, a receive step uses the profile's idle_ms.
      arm_silence(s.value(QLatin1String("idle_ms")).toInt(p.idle_ms));
    } else if (s.contains(QLatin1String("punch"))) {
      // The punch finishes in a timer callback, so the next step is deferred instead of being
      // called from inside punch_tick.
      punch_start(s.value(QLatin1String("punch")).toString(), [this] { later(0, [this] { next_step(); }); });
    } else if (s.contains(QLatin1String("wait_go"))) {
      try_wait_go();
    }
  }

  void check_wait_data() {
    if (step < 0 || step >= p.steps.size()) return;
    const QJsonObject& s = p.steps[step];
    if (!s.contains(QLatin1String("wait_data"))) return;
    // Checked on step entry and after each read. For example, with wait_data 50, the step moves on
    // once 50 bytes have arrived since it began.
    if (received - step_start_count >= s.value(QLatin1String("wait_data")).toInt()) later(0, [this] { next_step(); });
  }

  // One timer serves both wait_silence and receive. Each arrival re-arms it through script_data,
  // so it fires only after ms of quiet.
  void arm_silence(int ms) {
    stop_timer(step_timer);
    step_timer = later(ms, [this] {
      step_timer = 0;
      const QJsonObject& s = p.steps[step];
      if (s.contains(QLatin1String("receive"))) {
        // Nothing arrived yet: keep waiting for the program to start.
        if (capture.isEmpty()) {
          arm_silence(s.value(QLatin1String("idle_ms")).toInt(p.idle_ms));
          return;
        }
        capturing = false;
        QFile f(capture_file);
        // ok is false if the file cannot be opened or the write is short. The step still moves on
        // either way.
        const bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(capture) == capture.size();
        report({{QStringLiteral("event"), QStringLiteral("received")},
                {QStringLiteral("chars"), static_cast<double>(capture.size())},
                {QStringLiteral("file"), capture_file},
                {QStringLiteral("saved"), ok}});
      }
      next_step();
    });
  }

  // value() gives an empty object when step is -1 or past the end, so data before the first step
  // or after the script only adds to the capture.
  void script_data(const QByteArray& data) {
    if (capturing) capture += data;
    const QJsonObject& s = p.steps.value(step);
    if (s.contains(QLatin1String("wait_silence")))
      arm_silence(s.value(QLatin1String("wait_silence")).toInt());
    else if (s.contains(QLatin1String("receive")))
      arm_silence(s.value(QLatin1String("idle_ms")).toInt(p.idle_ms));
    check_wait_data();
  }
};

SimControl::SimControl(Port& port, Clock& clock, TimerService& timers, SimProfile profile, Sink sink)
    : d_(std::make_unique<Impl>(port, clock, timers, std::move(profile), std::move(sink))) {}

SimControl::~SimControl() = default;

void SimControl::start() {
  const SimProfile& p = d_->p;
  d_->report({{QStringLiteral("event"), QStringLiteral("ready")},
              {QStringLiteral("mode"), p.mode},
              {QStringLiteral("device"), d_->port.DeviceName()}});
  if (p.mode == QLatin1String("punch")) {
    Impl* d = d_.get();
    // In punch mode, once only marks the control finished after the punch completes; without once
    // it never finishes.
    d->punch_start(p.punch_file, [d] { if (d->p.once) d->done = true; });
  } else if (p.mode == QLatin1String("script")) {
    // The first step is deferred to a timer, so start() returns before any script I/O happens.
    d_->later(0, [d = d_.get()] { d->next_step(); });
  } else {
    d_->drip_start();
  }
}

bool SimControl::finished() const { return d_->done; }

// Arms nothing on its own; it records the purge, which lets an armed or later-armed purge-started
// punch proceed.
void SimControl::peer_purged_input() {
  d_->report({{QStringLiteral("event"), QStringLiteral("pc_purged_input")}});
  d_->purge_seen = true;
  d_->try_punch_start();
}

// A recognised word is reported after it takes effect. An unknown word returns false and is not
// reported.
bool SimControl::command(const QString& word) {
  if (word == QLatin1String("go")) {
    ++d_->gos;
    d_->try_punch_start();
    d_->try_wait_go();
  } else if (word == QLatin1String("end")) {
    d_->ending = true;
    // In drip mode the idle timer is re-armed with the shorter quiet time at once. In other modes
    // only the flag is set.
    if (d_->p.mode == QLatin1String("drip")) d_->arm_drip_idle();
  } else {
    return false;
  }
  d_->report({{QStringLiteral("event"), QStringLiteral("command")}, {QStringLiteral("word"), word}});
  return true;
}

// The count argument is ignored; whatever the port has buffered is read and handled in one pass.
void SimControl::OnRxChar(int) {
  const QByteArray data = d_->port.ReadBytes();
  if (data.isEmpty()) return;
  d_->last_data_ms = d_->clock.now_ms();
  if (d_->p.mode == QLatin1String("drip")) {
    d_->drip_data(data);
    return;
  }
  // XON and XOFF are watched in both punch and script modes, since a script may contain punch
  // steps.
  d_->punch_data_in(data);
  if (d_->p.mode == QLatin1String("script")) {
    // Script mode counts bytes here, while drip mode counts them inside drip_data.
    d_->received += data.size();
    d_->script_data(data);
  }
}

void SimControl::OnCTSChange(bool cts) {
  d_->report({{QStringLiteral("event"), QStringLiteral("cts")}, {QStringLiteral("value"), cts}});
}

void SimControl::OnBreak() { d_->report({{QStringLiteral("event"), QStringLiteral("break")}}); }

// The error kind is reported as its integer value.
void SimControl::OnError(PortErrorKind kind, const QString& message) {
  d_->report({{QStringLiteral("event"), QStringLiteral("error")},
              {QStringLiteral("kind"), static_cast<int>(kind)},
              {QStringLiteral("message"), message}});
}

}  // namespace lathmere::sim
