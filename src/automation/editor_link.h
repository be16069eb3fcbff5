// The link to an external NC editor (an editor and backplotter that runs beside Lathmere):
// "Load From Vantor" copies the editor's program into the current machine's editor,
// "Send To Vantor" the other way, and "DNC From Vantor" drip-feeds the editor's program
// to the current machine in the order the editor walks it.
//
// EditorLink is what the program asks of such an editor; DbusEditorLink reaches one that
// offers the D-Bus service org.lathmere.NcEditor (README.md, "The external editor link",
// documents it so a third-party editor can offer it). EditorWalk turns an editor's walk
// into the lines of a send (line_walk_transfer.h), leaving out the subprogram calls and
// returns the editor has already followed. EditorLinkCommands are the three commands.
//
// Threading: an EditorLink is used by one thread at a time; the commands hand it to the
// current machine's channel, whose thread makes every call (each waits at most
// kCallTimeoutMs for the editor), so no window waits for the editor.
// Errors: every call returns false with *error; the commands show the error as a message.
#pragma once

#include "engine/line_walk_transfer.h"

#include <QDBusConnection>
#include <QString>
#include <functional>
#include <memory>

namespace lathmere {

class Workspace;

class EditorLink {
 public:
  virtual ~EditorLink() = default;
  // The whole program text in the editor.
  virtual bool get_text(QString* text, QString* error) = 0;
  // The editor shows `text`.
  virtual bool set_text(const QString& text, QString* error) = 0;
  virtual bool get_file_name(QString* name, QString* error) = 0;
  virtual bool set_file_name(const QString& name, QString* error) = 0;
  // Gets the editor ready for a DNC walk (an empty text is passed).
  virtual bool prepare_dnc(const QString& text, QString* error) = 0;
  // The control kind: 2 selects the CALL/RTS subprogram style, any other the M98/M99 one.
  virtual bool control_kind(int* kind, QString* error) = 0;
  // The walk starts at line `line` (0: the first).
  virtual bool go_to_line(int line, QString* error) = 0;
  // True when the walk has passed the last line.
  virtual bool at_end(bool* end, QString* error) = 0;
  // The text of the line at the walk's position.
  virtual bool current_line(QString* line, QString* error) = 0;
  // The walk moves to the line that follows in the program's flow.
  virtual bool next_line(QString* error) = 0;
};

class DbusEditorLink final : public EditorLink {
 public:
  static constexpr const char* kService = "org.lathmere.NcEditor";
  static constexpr const char* kPath = "/NcEditor";
  static constexpr const char* kInterface = "org.lathmere.NcEditor";
  static constexpr int kCallTimeoutMs = 10000;

  // The link to the editor service on `bus`; null (and *error) when no editor offers it.
  // Call on the thread that owns `bus`'s use here (any: connections are thread-safe).
  static std::unique_ptr<DbusEditorLink> connect(const QDBusConnection& bus, QString* error);

  bool get_text(QString* text, QString* error) override;
  bool set_text(const QString& text, QString* error) override;
  bool get_file_name(QString* name, QString* error) override;
  bool set_file_name(const QString& name, QString* error) override;
  bool prepare_dnc(const QString& text, QString* error) override;
  bool control_kind(int* kind, QString* error) override;
  bool go_to_line(int line, QString* error) override;
  bool at_end(bool* end, QString* error) override;
  bool current_line(QString* line, QString* error) override;
  bool next_line(QString* error) override;

 private:
  explicit DbusEditorLink(QDBusConnection bus) : bus_(std::move(bus)) {}
  // Calls `member` with `args`; the answer's first value in *value (when given).
  bool call(const char* member, const QVariantList& args, QVariant* value, QString* error);
  QDBusConnection bus_;
};

// The editor's walk as the lines of a send: line by line until the walk passes the end;
// empty lines and the subprogram lines of the control's style (CALL or RTS with kind 2,
// M98 or M99 otherwise) are not sent.
class EditorWalk final : public LineWalk {
 public:
  explicit EditorWalk(std::shared_ptr<EditorLink> link) : link_(std::move(link)) {}
  // The control kind, then the walk to its first line.
  bool begin(QString* error) override;
  Step next(QString* line, QString* error) override;
  // True when `line` is a subprogram line the walk leaves out for control kind `kind`.
  static bool is_subprogram_line(const QString& line, int kind);

 private:
  std::shared_ptr<EditorLink> link_;
  int kind_ = 0;
};

class EditorLinkCommands {
 public:
  // Makes the link; null (and *error) when no editor is there.
  using LinkMaker = std::function<std::unique_ptr<EditorLink>(QString* error)>;
  // How a message reaches the operator (title, text); called on the workspace's thread.
  using Message = std::function<void(const QString& title, const QString& text)>;

  // `make` defaults to DbusEditorLink on the session bus.
  EditorLinkCommands(Workspace& ws, Message message, LinkMaker make = {});

  // Each acts on the current machine and returns at once; the channel carries it out.
  // "Load From Vantor": the editor's text and file name into the machine's editor (no
  // question about unsaved text), the note "Loaded from Vantor".
  void load_from_editor();
  // "Send To Vantor": the machine's text and file name into the editor.
  void send_to_editor();
  // "DNC From Vantor": the editor's walk sent to the machine as a send.
  void dnc_from_editor();

 private:
  // The link, or null after the messages that say the editor is missing (`second`: also
  // "Unable to Link to Vantor").
  std::shared_ptr<EditorLink> link(bool second);

  Workspace& ws_;
  Message message_;
  LinkMaker make_;
};

}  // namespace lathmere
