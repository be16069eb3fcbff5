// The Prompter of a front end with an operator: a channel's question (a message box, the
// not-saved question, the save dialog) is handed to the front end's thread as a signal,
// and the channel's thread waits until the front end answers it. The front end shows its
// dialog without waiting (no nested event loop is needed), so every other channel's
// updates keep arriving while a question is open.
//
// Threading: the relay lives on the front end's thread (the thread that constructs it).
// The Prompter calls come on channels' threads and block them until answer() or close();
// a call made on the relay's own thread cannot wait and gets the closed answer at once.
// answer() and close() may be called from any thread.
//
// Ownership: the relay must outlive every channel that uses it (the Workspace's prompter);
// close() it before the workspace closes, so no channel waits for an operator who is
// gone.
#pragma once

#include "engine/channel_observer.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace lathmere {

struct Question {
  enum Kind { Message, SaveText, SaveFileName };
  Kind kind = Message;
  QString title;      // Message
  QString text;       // Message
  int type = 0;       // Message: 0..5 (program_message.h)
  QString folder;     // SaveFileName: where the dialog opens
  QString extension;  // SaveFileName: the machine's default extension
  QString shown_name; // SaveFileName: the name proposed
};

// The answer to a question: the button's result for Message and SaveText, the chosen file
// name (empty: cancelled) for SaveFileName.
struct Answer {
  int result = 0;
  QString file_name;
};

class QuestionRelay final : public QObject, public Prompter {
  Q_OBJECT

 public:
  explicit QuestionRelay(QObject* parent = nullptr);
  ~QuestionRelay() override;

  // Prompter: channel threads; each blocks until answered or closed.
  int show_program_message(const QString& title, const QString& text, int type) override;
  int ask_save_text() override;
  QString ask_save_file_name(const QString& folder, const QString& extension, const QString& shown_name) override;

  // The front end's answer to question `id`; an unknown or already answered id is ignored.
  void answer(std::uint64_t id, const Answer& a);
  // Answers every open question with its closed answer (a message box closed, No to the
  // not-saved question, a cancelled save dialog) and every later one at once.
  void close();
  // Questions asked and not answered yet.
  int open_questions() const;

  // What a question gets when nobody can answer it.
  static Answer closed_answer(const Question& q);

 signals:
  // A channel asks; answer `id` with answer(). Emitted on the asking channel's thread,
  // received queued on the listener's thread.
  void asked(quint64 id, const lathmere::Question& question);

 private:
  Answer ask(const Question& q);

  struct Pending {
    bool done = false;
    Answer answer;
  };
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::map<std::uint64_t, Pending*> pending_;
  std::uint64_t next_id_ = 1;
  bool closed_ = false;
};

}  // namespace lathmere

Q_DECLARE_METATYPE(lathmere::Question)
