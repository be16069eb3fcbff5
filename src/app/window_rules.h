// The main window's rules that do not depend on a toolkit: its caption and the task bar
// title, the splitter between the machine list and the machine's frame, and the screen
// scale the glyphs and the machine list follow. Pure functions; any thread.
#pragma once

#include <QString>

namespace lathmere {

// The screen scale: pixels per inch / 96, never below 1.0.
double ui_scale_for(double dots_per_inch);
// Large glyphs (the 40x40, 64x32 and 32x32 sets) above 150 pixels per inch.
bool large_glyphs_for(double dots_per_inch);

// The window caption: three blanks on a scaled screen, "Lathmere", "-R" while the web
// server is wanted and running, then " [" + the file list's folder + "]".
QString main_caption(double ui_scale, bool web_server_active, const QString& file_list_folder);

// The task bar title: the current machine's name + " DNC", or "Lathmere" without a name.
QString application_title(const QString& machine_name);

// The splitter between the left pane and the machine's frame.
struct SplitterRule {
  static constexpr int kMinPercent = 10;
  static constexpr int kMaxPercent = 90;
  static constexpr int kEdgeMargin = 30;  // the splitter keeps this far from either edge
  static constexpr int kMinPane = 50;
};
// The left pane's width after a resize of the window to `client_width`: the stored
// percentage (10..90) when the position is kept (SaveSplitterPosition), else the current
// width; then at least 30 pixels from the left edge and at most client_width - 30.
int left_pane_width(int client_width, int current_left, bool keep_percent, int percent);
// The left pane's share of the window in percent (10..90), as stored when the splitter moves.
int left_pane_percent(int left_width, int client_width);
// The splitter's width on a screen of this scale: 6 x scale on a large-glyph screen.
int splitter_width(double ui_scale, bool large_glyphs);

}  // namespace lathmere
