// DosBeep: every beep is logged (tests read the log) and handed to the sink the
// window layer installs for the desktop bell.
#include "doscalls.h"

namespace {

std::vector<dos::Beep>& log() {
  static std::vector<dos::Beep> beeps;
  return beeps;
}

void (*beep_sink)(ULONG, ULONG) = nullptr;

}  // namespace

APIRET DosBeep(ULONG freq, ULONG dur) try {
  log().push_back(dos::Beep{freq, dur});
  if (beep_sink != nullptr) beep_sink(freq, dur);
  return NO_ERROR;
} catch (...) {
  return ERROR_NOT_ENOUGH_MEMORY;
}

namespace dos {

const std::vector<Beep>& beep_log() { return log(); }
void clear_beep_log() { log().clear(); }
void note_last_beep(const char* text) try {
  if (!log().empty() && text != nullptr) log().back().text = text;
} catch (...) {
}
void set_beep_sink(void (*sink)(ULONG frequency, ULONG duration)) { beep_sink = sink; }

}  // namespace dos
