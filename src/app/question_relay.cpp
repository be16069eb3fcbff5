/*
 * Turns a blocking question from a channel thread into a signal for the front end, and parks that
 * thread on a condition variable until answer() or close() is called. Each question gets an id
 * that maps to a Pending on the asking thread's stack; answer() fills that Pending and wakes the
 * waiters, and close() wakes every waiter with closed_ set.
 */
#include "app/question_relay.h"

#include "app/program_message.h"

#include <QMetaType>
#include <QThread>

namespace lathmere {

QuestionRelay::QuestionRelay(QObject* parent) : QObject(parent) {
  qRegisterMetaType<lathmere::Question>("lathmere::Question");
}

QuestionRelay::~QuestionRelay() { close(); }

Answer QuestionRelay::closed_answer(const Question& q) {
  switch (q.kind) {
    case Question::Message: return {message_layout(q.type).closed_result, {}};
    // No for the not-saved question, and Cancel with an empty file name for the save dialog.
    case Question::SaveText: return {7, {}};
    case Question::SaveFileName: return {2, {}};
  }
  return {};
}

Answer QuestionRelay::ask(const Question& q) {
  // Waiting on the relay's own thread would block the thread that has to deliver the answer, so
  // the closed answer is returned at once.
  if (QThread::currentThread() == thread()) return closed_answer(q);
  Pending p;
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return closed_answer(q);
    id = next_id_++;
    // The Pending is registered before the signal is emitted, so an answer that arrives before the
    // wait begins is not lost.
    pending_[id] = &p;
  }
  emit asked(id, q);
  std::unique_lock<std::mutex> lock(mutex_);
  answered_.wait(lock, [&] { return p.done || closed_; });
  // The entry is erased under the lock before p leaves scope, so answer() never reaches a
  // destroyed Pending; an answer takes precedence over a close that happened at the same time.
  pending_.erase(id);
  return p.done ? p.answer : closed_answer(q);
}

int QuestionRelay::show_program_message(const QString& title, const QString& text, int type) {
  Question q;
  q.kind = Question::Message;
  q.title = title;
  q.text = text;
  q.type = type;
  return ask(q).result;
}

int QuestionRelay::ask_save_text() {
  Question q;
  q.kind = Question::SaveText;
  q.title = QStringLiteral("Save Text");
  q.text = QStringLiteral("Text Not Saved. Do You Want to Save it?");
  q.type = 1;
  return ask(q).result;
}

QString QuestionRelay::ask_save_file_name(const QString& folder, const QString& extension,
                                          const QString& shown_name) {
  Question q;
  q.kind = Question::SaveFileName;
  q.folder = folder;
  q.extension = extension;
  q.shown_name = shown_name;
  return ask(q).file_name;
}

void QuestionRelay::answer(std::uint64_t id, const Answer& a) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = pending_.find(id);
  // A late answer for an erased id, or a second answer, is ignored.
  if (it == pending_.end() || it->second->done) return;
  it->second->done = true;
  it->second->answer = a;
  answered_.notify_all();
}

void QuestionRelay::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  answered_.notify_all();
}

int QuestionRelay::open_questions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& [id, p] : pending_)
    if (!p->done) ++n;
  return n;
}

}  // namespace lathmere
