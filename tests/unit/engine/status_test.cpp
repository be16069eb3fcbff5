// Status notes: the file-type prefix and the colour state, and messages that become
// notes while the remote app is on.
#include "engine_rig.h"

#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// The observer keeps the colour of the latest note and still records its text through the base
// class.
struct ColourObserver : RecordingObserver {
  NoteColour colour = NoteColour::Red;
  void status_note(int m, const QString& text, NoteColour c) override {
    colour = c;
    RecordingObserver::status_note(m, text, c);
  }
};

// Type 0 has no prefix and is red, or blue when auto_dnc_flag is set. Type 1 adds "Binary-" and is
// green. Types 2 and 3 add "Mazatrol-" and are purple whatever auto_serve is. The list string may
// differ from rgb, as for green: 0x008000 against "0DA60D".
TEST(StatusNote, PrefixAndColourFollowTheMachineState) {
  struct C {
    int file_type;
    bool auto_serve;
    const char* text;
    NoteColour colour;
    unsigned rgb;
    const char* list;
  } cases[] = {{0, false, "Ready", NoteColour::Red, 0xFF0000, "FF0000"},
               {0, true, "Ready", NoteColour::Blue, 0x0000FF, "0000FF"},
               {1, false, "Binary-Ready", NoteColour::Green, 0x008000, "0DA60D"},
               {2, true, "Mazatrol-Ready", NoteColour::Purple, 0x800080, "800094"},
               {3, false, "Mazatrol-Ready", NoteColour::Purple, 0x800080, "800094"}};
  for (const C& c : cases) {
    MachineSettingsRecord r = default_record();
    r.file_type = c.file_type;
    r.auto_dnc_flag = c.auto_serve;
    Rig rig(r);
    ColourObserver obs;
    rig.engine->set_observer(&obs);
    rig.engine->note("Ready");
    EXPECT_EQ(obs.notes.last(), c.text);
    EXPECT_EQ(obs.colour, c.colour);
    EXPECT_EQ(note_rgb(obs.colour), c.rgb);
    EXPECT_STREQ(note_list_colour(obs.colour), c.list);
  }
}

struct AskingPrompter : HeadlessPrompter {
  int asked = 0;
  // The prompter counts each question and answers 6.
  int show_program_message(const QString&, const QString&, int) override { return ++asked, 6; }
  bool interactive() const override { return true; }
};

// With remote_app on, types other than 5 become a note "title text" and return 0 without asking.
// Type 5 still asks. With remote_app off, every message asks.
TEST(StatusNote, RemoteAppTurnsMessagesIntoNotesExceptType5) {
  Rig rig;
  AskingPrompter p;
  rig.engine->set_prompter(&p);
  rig.program.remote_app = true;
  EXPECT_EQ(rig.engine->show_program_message("Error", "Bad file", 1), 0);
  EXPECT_EQ(rig.obs.notes.last(), "Error Bad file");
  EXPECT_EQ(p.asked, 0);
  EXPECT_EQ(rig.engine->show_program_message("Error", "Bad file", 5), 6);
  EXPECT_EQ(p.asked, 1);
  rig.program.remote_app = false;
  EXPECT_EQ(rig.engine->show_program_message("Q", "Sure?", 1), 6);
  EXPECT_EQ(p.asked, 2);
}

TEST(StatusNote, SendReportsProgressEveryTwentyLines) {
  MachineSettingsRecord r = sending_record();
  r.comm_baud_rate = 115200;
  Rig rig(r);
  QStringList prog;
  for (int i = 0; i < 100; ++i) prog << QStringLiteral("N%1").arg(i);
  rig.program_lines(prog);
  std::vector<int> seen;
  struct P : RecordingObserver {
    std::vector<int>* seen;
    void progress(int, int p, bool) override { seen->push_back(p); }
  } obs;
  obs.seen = &seen;
  rig.engine->set_observer(&obs);
  rig.engine->send_button();
  ASSERT_TRUE(rig.run_until([&] { return obs.notes.contains("Finished Sending"); }));
  // For the 100-line program, progress steps by 21 during the send and ends at 0 once sending
  // finishes.
  EXPECT_EQ(seen, (std::vector<int>{21, 42, 63, 84, 0}));
}

}  // namespace
}  // namespace lathmere::test
