// Long work of the panes and the main window, run on a worker thread behind
// the window layer's progress loop and watched through the model's progress.
#include "../platform/dos/doscalls.h"
#include "../platform/pm/pmwork.h"
#include "../resources/program_state.h"
#include "panes_internal.h"

int pane_run_work(const char* title, WorkProgress* progress, const std::function<int()>& run) {
  if (!progress || !run) return -1;
  LONGWORK work{};
  work.title = title;
  work.run = [progress, &run] {
    // Copies made by the work count their bytes and stop on cancel.
    const dos::CopyMeter meter{&progress->bytes_done, &progress->cancel};
    dos::set_thread_copy_meter(&meter);
    int result = run();
    dos::set_thread_copy_meter(nullptr);
    return result;
  };
  work.query = [progress](WORKSTATE* state) {
    state->filesTotal = progress->files_total.load(std::memory_order_relaxed);
    // Until the files to work on are known, a listing counts its entries.
    state->filesDone = state->filesTotal > 0 ? progress->files_done.load(std::memory_order_relaxed)
                                             : progress->entries_listed.load(std::memory_order_relaxed);
    state->bytesDone = progress->bytes_done.load(std::memory_order_relaxed);
    state->bytesTotal = progress->bytes_total.load(std::memory_order_relaxed);
    work_current_name(progress, state->current, sizeof state->current);
  };
  work.cancel = [progress] { progress->cancel.store(true); };
  ++Panes.work_running;
  int result = WinRunLongWork(MainClient, &work);
  --Panes.work_running;
  return result;
}
