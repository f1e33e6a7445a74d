// Timestamps of the steps of a directory load, for the benchmarks. With
// KELMO_TRACE_LOAD=FILE in the environment at start, each step appends a line
// "step nanoseconds" (CLOCK_MONOTONIC) to FILE; without it a step costs one
// test of a flag read once.
#pragma once

void load_trace(const char* step);
// The first paint of a container after a fill ended: written once per fill.
void load_trace_paint();

// Writes `start` now and `end` when it goes out of scope.
class LoadTraceSpan {
 public:
  LoadTraceSpan(const char* start, const char* end) : end_(end) { load_trace(start); }
  ~LoadTraceSpan() { load_trace(end_); }
  LoadTraceSpan(const LoadTraceSpan&) = delete;
  LoadTraceSpan& operator=(const LoadTraceSpan&) = delete;

 private:
  const char* end_;
};
