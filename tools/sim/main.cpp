// lathmere-sim: the serial side of a CNC control, for trying a setup without a machine.
#include "ports/port_local.h"
#include "ports/timer_service.h"
#include "sim/sim_control.h"
#include "sim_transports.h"
#include "mazatrol_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace lathmere;
using namespace lathmere::sim;

namespace {

// Writes one compact JSON object per line and flushes at once, so a process reading standard
// output sees each report as it happens and not when the stdio buffer fills. It is also the report
// sink handed to SimControl and the Mazatrol control.
void print_json(const QJsonObject& o) {
  const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

// Gives the message both as text on standard error and as an "error" event on standard output,
// then returns 2, which main returns as its exit code for every setup failure.
int fail(const QString& text) {
  std::fprintf(stderr, "lathmere-sim: %s\n", qPrintable(text));
  print_json({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("message"), text}});
  return 2;
}

// Only asks the event loop to stop, so main still detaches the listener, closes the port and
// prints the "exit" report after app.exec returns.
void on_signal(int) { QCoreApplication::quit(); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("lathmere-sim"));
  QCommandLineParser cl;
  cl.setApplicationDescription(QStringLiteral(
      "Simulates the serial side of a CNC control so that a DNC setup can be tried without a machine.\n"
      "Connect it one of three ways: --pty LINK (makes a pseudo-terminal; point the machine's CommDevice\n"
      "at LINK), --device PATH (a real serial port wired to the PC with a null-modem cable), or\n"
      "--listen [HOST:]PORT (a raw TCP device server; CommDevice tcp://HOST:PORT).\n"
      "Behaviour: --mode drip (consume a drip feed), punch (send a program), script (operator steps).\n"
      "Options override the profile file. Reports are JSON lines on standard output, for example\n"
      "{\"event\":\"received\",\"chars\":1234,\"max_after_xoff\":2,...}.\n"
      "Commands, one a line on standard input: go (a punch started on go, or a script's wait_go step,\n"
      "goes on), end (drip: the program ends once the line is quiet for 100 ms)."));
  cl.addHelpOption();
  const QList<QCommandLineOption> opts = {
      {QStringLiteral("pty"), QStringLiteral("Create a pseudo-terminal pair and make LINK a link to the PC's end."), QStringLiteral("LINK")},
      {QStringLiteral("device"), QStringLiteral("Open a serial device (the control's end of a null-modem cable)."), QStringLiteral("PATH")},
      {QStringLiteral("listen"), QStringLiteral("Listen for one TCP client on [HOST:]PORT (HOST defaults to 127.0.0.1; PORT 0 picks a free port, reported as {\"event\":\"listening\"})."), QStringLiteral("ADDR")},
      {QStringLiteral("profile"), QStringLiteral("Read settings from a JSON profile (keys: the option names with _ for -)."), QStringLiteral("FILE")},
      {QStringLiteral("mode"), QStringLiteral("drip, punch or script (default drip)."), QStringLiteral("MODE")},
      {QStringLiteral("baud"), QStringLiteral("Baud rate of --device (default 9600)."), QStringLiteral("N")},
      {QStringLiteral("data-bits"), QStringLiteral("7 or 8 (default 8)."), QStringLiteral("N")},
      {QStringLiteral("parity"), QStringLiteral("N, E or O (default N)."), QStringLiteral("P")},
      {QStringLiteral("stop-bits"), QStringLiteral("1 or 2 (default 1)."), QStringLiteral("N")},
      {QStringLiteral("buffer"), QStringLiteral("drip: characters the control's buffer holds (default 256)."), QStringLiteral("N")},
      {QStringLiteral("rate"), QStringLiteral("drip: characters per second the control consumes (default 100; 0 = at once)."), QStringLiteral("CPS")},
      {QStringLiteral("high"), QStringLiteral("drip: fill at which XOFF is sent / RTS dropped (default 3/4 of the buffer)."), QStringLiteral("N")},
      {QStringLiteral("low"), QStringLiteral("drip: fill at which XON is sent / RTS raised (default 1/4 of the buffer)."), QStringLiteral("N")},
      {QStringLiteral("flow"), QStringLiteral("drip: xon (XON/XOFF characters), rts (RTS line) or none (default xon)."), QStringLiteral("KIND")},
      {QStringLiteral("xon-first"), QStringLiteral("drip: send XON (or raise RTS) to ask for the program.")},
      {QStringLiteral("xon-first-delay-ms"), QStringLiteral("drip: wait this long before that XON (default 100)."), QStringLiteral("MS")},
      {QStringLiteral("strip-parity"), QStringLiteral("drip: drop bit 7 of every character (ISO with even parity).")},
      {QStringLiteral("output"), QStringLiteral("drip: write what arrived to FILE."), QStringLiteral("FILE")},
      {QStringLiteral("digest"), QStringLiteral("drip: report the SHA-1 of what arrived in the \"received\" report (any size; nothing is kept).")},
      {QStringLiteral("idle-ms"), QStringLiteral("drip/receive: silence that ends a program (default 2000)."), QStringLiteral("MS")},
      {QStringLiteral("punch"), QStringLiteral("punch: the program file to send (sets --mode punch)."), QStringLiteral("FILE")},
      {QStringLiteral("punch-generate"), QStringLiteral("punch: send a generated program of about N characters instead of a file, made as it goes out (any size; its SHA-1 is in the \"punched\" report; sets --mode punch)."), QStringLiteral("N")},
      {QStringLiteral("eob"), QStringLiteral("punch: end of block crlf, lf, lfcrcr, cr or asis (file bytes unchanged) (default crlf)."), QStringLiteral("EOB")},
      {QStringLiteral("end"), QStringLiteral("punch: end character percent, dc4, etx, eot or none (default percent)."), QStringLiteral("END")},
      {QStringLiteral("format"), QStringLiteral("punch: ascii or iso (even parity in bit 7) (default ascii)."), QStringLiteral("FMT")},
      {QStringLiteral("start-delay-ms"), QStringLiteral("punch: wait before sending, counted from --start-on (default 200)."), QStringLiteral("MS")},
      {QStringLiteral("start-on"), QStringLiteral("punch: start (the simulator's start, default), purge (the PC empties its input, as its Receive does; seen on --pty), or go (the command go)."), QStringLiteral("EVENT")},
      {QStringLiteral("punch-rate"), QStringLiteral("punch: characters per second (default: the line's rate at --baud)."), QStringLiteral("CPS")},
      {QStringLiteral("ignore-xoff"), QStringLiteral("punch: keep sending when the PC sends XOFF.")},
      {QStringLiteral("script"), QStringLiteral("script: a JSON file holding the list of operator steps (sets --mode script)."), QStringLiteral("FILE")},
      {QStringLiteral("once"), QStringLiteral("End after the first program received, the punch or the script.")},
      {QStringLiteral("exit-after-ms"), QStringLiteral("End after this time whatever happens (0: never)."), QStringLiteral("MS")},
  };
  cl.addOptions(opts);
  cl.addOptions(mazatrol_options());
  // process handles --help and unknown options itself and ends the program in both cases, so
  // everything below sees only valid option names.
  cl.process(app);

  // Each isSet is a bool counted as 0 or 1, so both no transport and two transports give a count
  // other than 1 and are rejected.
  int transports = cl.isSet(QStringLiteral("pty")) + cl.isSet(QStringLiteral("device")) + cl.isSet(QStringLiteral("listen"));
  if (transports != 1) return fail(QStringLiteral("give exactly one of --pty, --device or --listen (see --help)"));

  // The profile starts at its defaults and is filled from the file first; the options are applied
  // afterwards by load_profile, so they override the file.
  SimProfile profile;
  if (cl.isSet(QStringLiteral("profile"))) {
    const QStringList errors = load_profile_file(cl.value(QStringLiteral("profile")), profile);
    if (!errors.isEmpty()) return fail(errors.join(QStringLiteral("; ")));
  }
  // Options as a profile object on top of the file.
  QJsonObject o;
  QStringList errors;
  // Only options that were given are inserted, so unset ones leave the file's value alone. A value
  // that is not a number is collected in errors and not reported at once, so every bad option is
  // listed together; "--baud 9600" becomes the JSON number 9600.
  auto number = [&](const char* opt, const char* key) {
    if (!cl.isSet(QLatin1String(opt))) return;
    bool ok = false;
    const double v = cl.value(QLatin1String(opt)).toDouble(&ok);
    if (!ok) errors << QStringLiteral("--%1 needs a number").arg(QLatin1String(opt));
    else o.insert(QLatin1String(key), v);
  };
  // The string is passed through unchecked; load_profile decides whether the value is allowed.
  auto text = [&](const char* opt, const char* key) {
    if (cl.isSet(QLatin1String(opt))) o.insert(QLatin1String(key), cl.value(QLatin1String(opt)));
  };
  // The stored value is fixed, not read from the option, which lets --ignore-xoff set obey_xoff to
  // false.
  auto flag = [&](const char* opt, const char* key, bool value) {
    if (cl.isSet(QLatin1String(opt))) o.insert(QLatin1String(key), value);
  };
  text("mode", "mode");
  number("baud", "baud");
  number("data-bits", "data_bits");
  // Uppercased so that "e" is taken as the documented "E".
  if (cl.isSet(QStringLiteral("parity"))) o.insert(QStringLiteral("parity"), cl.value(QStringLiteral("parity")).toUpper());
  number("stop-bits", "stop_bits");
  number("buffer", "buffer");
  number("rate", "rate");
  number("high", "high");
  number("low", "low");
  text("flow", "flow");
  flag("xon-first", "xon_first", true);
  number("xon-first-delay-ms", "xon_first_delay_ms");
  flag("strip-parity", "strip_parity", true);
  text("output", "output");
  flag("digest", "digest", true);
  // The placeholder "(generated)" fills punch_file so that the later check that punch mode has a
  // file passes. The mode becomes punch only when --mode was not given, so an explicit --mode
  // still wins.
  if (cl.isSet(QStringLiteral("punch-generate"))) {
    number("punch-generate", "punch_generate");
    o.insert(QStringLiteral("punch_file"), QStringLiteral("(generated)"));
    if (!cl.isSet(QStringLiteral("mode"))) o.insert(QStringLiteral("mode"), QStringLiteral("punch"));
  }
  number("idle-ms", "idle_ms");
  // Placed after --punch-generate, so when both are given punch_file holds the real path rather
  // than the placeholder.
  if (cl.isSet(QStringLiteral("punch"))) {
    o.insert(QStringLiteral("punch_file"), cl.value(QStringLiteral("punch")));
    if (!cl.isSet(QStringLiteral("mode"))) o.insert(QStringLiteral("mode"), QStringLiteral("punch"));
  }
  text("eob", "eob");
  text("end", "end");
  text("format", "format");
  number("start-delay-ms", "start_delay_ms");
  text("start-on", "start_on");
  number("punch-rate", "punch_rate");
  flag("ignore-xoff", "obey_xoff", false);
  flag("once", "once", true);
  if (cl.isSet(QStringLiteral("script"))) {
    QFile f(cl.value(QStringLiteral("script")));
    if (!f.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read %1").arg(f.fileName()));
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    // Accepts either a bare array or an object with a "steps" array. Text that is not valid JSON
    // gives a null document whose object has no "steps", so it ends in the "holds no list" failure
    // below.
    const QJsonArray steps = doc.isArray() ? doc.array() : doc.object().value(QStringLiteral("steps")).toArray();
    if (steps.isEmpty()) return fail(QStringLiteral("%1 holds no list of steps").arg(f.fileName()));
    o.insert(QStringLiteral("steps"), steps);
    if (!cl.isSet(QStringLiteral("mode"))) o.insert(QStringLiteral("mode"), QStringLiteral("script"));
  }
  // A bad number is reported only here, after the script file was read, so a missing or empty
  // script file is reported first.
  if (!errors.isEmpty()) return fail(errors.join(QStringLiteral("; ")));
  {
    // The option object is applied over the profile already loaded from the file; any key it holds
    // replaces the file's value.
    const QStringList perr = load_profile(o, QFileInfo(QStringLiteral(".")).absoluteFilePath(), profile);
    if (!perr.isEmpty()) return fail(perr.join(QStringLiteral("; ")));
  }
  // Checked on the merged profile, so a punch file or steps given in the profile file satisfy
  // these as well as the options do.
  if (profile.mode == QLatin1String("punch") && profile.punch_file.isEmpty())
    return fail(QStringLiteral("punch mode needs --punch FILE"));
  if (profile.mode == QLatin1String("script") && profile.steps.isEmpty())
    return fail(QStringLiteral("script mode needs --script FILE"));

  // Exactly one transport was counted above, so one of the three branches always builds the port.
  std::unique_ptr<Port> port;
  QJsonObject where{{QStringLiteral("event"), QStringLiteral("attached")}};
  if (cl.isSet(QStringLiteral("pty"))) {
    auto p = std::make_unique<PtyPort>(cl.value(QStringLiteral("pty")));
    port = std::move(p);
  } else if (cl.isSet(QStringLiteral("device"))) {
    port = std::make_unique<LocalSerialPort>(cl.value(QStringLiteral("device")));
  } else {
    const QString addr = cl.value(QStringLiteral("listen"));
    // The port is whatever follows the last colon. "localhost:5000" gives colon 9, host
    // "localhost" and port 5000; "5000" gives colon -1, so mid(0) is the whole text and the host
    // is empty, as it is for ":5000".
    const int colon = addr.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint pnum = addr.mid(colon + 1).toUInt(&ok);
    // toUInt fails on an empty or non-numeric port, and values above 65535 are rejected before the
    // narrowing to quint16.
    if (!ok || pnum > 65535) return fail(QStringLiteral("--listen needs [HOST:]PORT"));
    port = std::make_unique<TcpListenPort>(colon > 0 ? addr.left(colon) : QString(), static_cast<quint16>(pnum));
  }
  // Settings are applied before Open, taken from the profile for this port's device name.
  port->ApplySettings(profile.port_settings(port->DeviceName()));
  if (!port->Open()) return fail(port->LastError());
  // The attach report names what the other side must connect to: the pty path and link, the actual
  // listening port (the one picked when PORT is 0), or the device.
  if (auto* pty = dynamic_cast<PtyPort*>(port.get())) {
    where.insert(QStringLiteral("pty"), pty->slave_path());
    where.insert(QStringLiteral("link"), cl.value(QStringLiteral("pty")));
  } else if (auto* tcp = dynamic_cast<TcpListenPort*>(port.get())) {
    where.insert(QStringLiteral("event"), QStringLiteral("listening"));
    where.insert(QStringLiteral("port"), tcp->listening_port());
  } else {
    where.insert(QStringLiteral("device"), port->DeviceName());
  }
  print_json(where);

  // One timer service serves as both the clock and the timer source of the control.
  QtTimerService timers;
  SimControl control(*port, timers, timers, profile, print_json);
  // The Mazatrol control's side, when asked for, instead of the profile's behaviour.
  const std::unique_ptr<MazatrolControl> mazatrol =
      mazatrol_control_from(cl, profile.start_on, profile.idle_ms, *port, timers, timers, print_json);
  // Only one object receives the port's events: the Mazatrol control when a Mazatrol option made
  // one, otherwise SimControl. The same choice is repeated for purges, commands and the finished
  // check.
  port->SetListener(mazatrol ? static_cast<PortListener*>(mazatrol.get()) : &control);
  // Only a pseudo-terminal reports the PC emptying its input, which is why --start-on purge is
  // seen only on --pty.
  if (auto* pty = dynamic_cast<PtyPort*>(port.get()))
    pty->set_purge_listener([&] { mazatrol ? mazatrol->peer_purged_input() : control.peer_purged_input(); });
  // A Mazatrol control that fails to start ends the program with 2; control.start returns nothing,
  // so the comma expression calls it and yields false, and that path never exits here.
  if (mazatrol ? !mazatrol->start() : (control.start(), false)) return 2;

  // Commands on standard input, one a line; the end of the input ends nothing. Started in
  // the background of a terminal, the simulator takes no commands: its read fails (EIO)
  // instead of the shell stopping it (SIGTTIN).
  std::signal(SIGTTIN, SIG_IGN);
  QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray command_text;
  QObject::connect(&commands, &QSocketNotifier::activated, &app, [&] {
    char buf[256];
    ssize_t n;
    // A read interrupted by a signal is retried rather than taken as the end of the input.
    do n = ::read(STDIN_FILENO, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    // End of input, or EIO when started in the background, disables the notifier so it stops
    // firing; the simulator keeps running without commands.
    if (n <= 0) {
      commands.setEnabled(false);
      return;
    }
    // Partial lines wait in command_text for their newline: reading "go\nen" handles go and keeps
    // "en" until "d\n" arrives.
    command_text.append(buf, n);
    qsizetype nl;
    while ((nl = command_text.indexOf('\n')) >= 0) {
      const QString word = QString::fromLocal8Bit(command_text.left(nl)).trimmed();
      command_text.remove(0, nl + 1);
      // Blank lines are skipped; a word the active control does not accept gets an "error" event
      // and changes nothing.
      if (!word.isEmpty() && !(mazatrol ? mazatrol->command(word) : control.command(word)))
        print_json({{QStringLiteral("event"), QStringLiteral("error")},
                    {QStringLiteral("message"), QStringLiteral("unknown command \"%1\" (go, end)").arg(word)}});
    }
  });

  // Every 20 ms the program quits once the behaviour has finished and the port has no output
  // waiting, so the last characters still going out are not cut off.
  QTimer watch;
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, &app, [&] {
    if ((mazatrol ? mazatrol->finished() : control.finished()) && port->outputWaiting() == 0)
      QCoreApplication::quit();
  });
  watch.start();
  // toInt of an unset option gives 0, so there is no time limit; reaching the limit exits with 3,
  // apart from 0 for a normal quit.
  const int exit_after = cl.value(QStringLiteral("exit-after-ms")).toInt();
  if (exit_after > 0) QTimer::singleShot(exit_after, &app, [] { QCoreApplication::exit(3); });
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  const int rc = app.exec();
  // The listener is detached before Close, and the "exit" report carries the same code main
  // returns.
  port->SetListener(nullptr);
  port->Close();
  print_json({{QStringLiteral("event"), QStringLiteral("exit")}, {QStringLiteral("code"), rc}});
  return rc;
}
