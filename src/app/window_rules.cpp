/*
 * Pure arithmetic and string building for the main window: the screen scale from dots per inch,
 * the caption and task bar title, and the splitter's position and width, with the left pane kept
 * inside the bounds of SplitterRule.
 */
#include "app/window_rules.h"

#include <algorithm>
#include <cmath>

namespace lathmere {

// 96 dpi is scale 1.0: 144 dpi gives 1.5, and 72 dpi stays at 1.0.
double ui_scale_for(double dots_per_inch) { return std::max(1.0, dots_per_inch / 96.0); }

bool large_glyphs_for(double dots_per_inch) { return dots_per_inch > 150.0; }

QString main_caption(double ui_scale, bool web_server_active, const QString& file_list_folder) {
  QString c;
  if (ui_scale > 1.0) c += QStringLiteral("   ");
  c += QStringLiteral("Lathmere");
  if (web_server_active) c += QStringLiteral("-R");
  c += QStringLiteral(" ");
  c += QStringLiteral(" [") + file_list_folder + QStringLiteral("]");
  return c;
}

QString application_title(const QString& machine_name) {
  return machine_name.isEmpty() ? QStringLiteral("Lathmere") : machine_name + QStringLiteral(" DNC");
}

// E.g. client 800, kept, percent 95: clamped to 90, giving 720, below the limit of 770. At client
// 40 the upper limit is 10, but the lower bound of 30 is applied last and wins.
int left_pane_width(int client_width, int current_left, bool keep_percent, int percent) {
  int left = current_left;
  if (keep_percent) {
    const int p = std::clamp(percent, SplitterRule::kMinPercent, SplitterRule::kMaxPercent);
    left = static_cast<int>(std::lround(client_width * p / 100.0));
  }
  const int most = client_width - SplitterRule::kEdgeMargin;
  if (left > most) left = most;
  if (left < SplitterRule::kEdgeMargin) left = SplitterRule::kEdgeMargin;
  return left;
}

int left_pane_percent(int left_width, int client_width) {
  // A window without width gives 60 instead of dividing by zero.
  if (client_width <= 0) return 60;
  const int p = static_cast<int>(std::lround(left_width * 100.0 / client_width));
  return std::clamp(p, SplitterRule::kMinPercent, SplitterRule::kMaxPercent);
}

int splitter_width(double ui_scale, bool large_glyphs) {
  // E.g. a scale of 1.25 gives lround(7.5) = 8 pixels.
  return large_glyphs ? static_cast<int>(std::lround(6 * ui_scale)) : 6;
}

}  // namespace lathmere
