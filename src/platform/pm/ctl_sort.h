// Sorting and linking long runs of records on several cores at once. A sort
// comparison only reads the two records it is given, so other threads may
// call it while the window thread waits for them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "processors.h"

namespace pm::ctl {

// More threads than this gain little on a run of a million records: the
// merges are bound by memory, and the machine is shared.
inline constexpr unsigned kMaxParts = 8;
// Below this a run is sorted on the calling thread alone.
inline constexpr size_t kSplitFrom = size_t{1} << 16;

// The CPUs this process may run on (its affinity, which a container or
// taskset narrows), at most kMaxParts; 1 when that cannot be told.
inline unsigned usable_cpus() { return std::min(dos::usable_processors(), kMaxParts); }

// Calls job(0) .. job(count - 1), each on a thread of its own, job(0) on the
// caller; what no thread can be had for runs on the caller as well.
template <class Job>
void run_parts(unsigned count, const Job& job) {
  std::vector<std::thread> helpers;
  unsigned started = 1;
  try {
    helpers.reserve(count);
    for (; started < count; ++started) helpers.emplace_back([&job, started] { job(started); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the caller takes the rest.
  } catch (const std::bad_alloc&) {
  }
  job(0);
  for (unsigned i = started; i < count; ++i) job(i);
  for (std::thread& t : helpers) t.join();
}

namespace sort_detail {

// How many of the first k elements of the stable merge of l and r come from
// l (ties go to l): the smallest i with r[k - i - 1] before l[i].
template <class T, class Less>
size_t co_rank(size_t k, const T* l, size_t nl, const T* r, size_t nr, const Less& less) {
  size_t lo = k > nr ? k - nr : 0;
  size_t hi = std::min(k, nl);
  while (lo < hi) {
    const size_t i = lo + (hi - lo) / 2;
    if (less(r[k - i - 1], l[i])) hi = i;
    else lo = i + 1;
  }
  return lo;
}

// One piece of a round of merges: out[k0, k1) of the merge of l and r.
template <class T>
struct Piece {
  const T* l;
  size_t nl;
  const T* r;
  size_t nr;
  T* out;
  size_t k0, k1;
};

}  // namespace sort_detail

// std::stable_sort's order, with runs of kSplitFrom or more sorted in parts
// parts at once and merged in rounds whose merges are cut into about parts
// pieces each, so that every round keeps every thread busy.
template <class T, class Less>
void parallel_stable_sort(T* data, size_t n, const Less& less, unsigned parts) {
  using sort_detail::Piece;
  if (parts > n / 2) parts = static_cast<unsigned>(n / 2);
  if (parts < 2 || n < kSplitFrom) {
    std::stable_sort(data, data + n, less);
    return;
  }
  std::vector<T> spare;
  std::vector<size_t> bounds;  // of the sorted runs, in data's places
  std::vector<Piece<T>> pieces;
  try {
    spare.resize(n);
    bounds.reserve(parts + 1);
    pieces.reserve(2 * static_cast<size_t>(parts) + 1);
  } catch (const std::bad_alloc&) {
    std::stable_sort(data, data + n, less);
    return;
  }
  for (unsigned p = 0; p <= parts; ++p) bounds.push_back(n * p / parts);
  run_parts(parts, [&](unsigned p) { std::stable_sort(data + bounds[p], data + bounds[p + 1], less); });

  T* from = data;
  T* to = spare.data();
  while (bounds.size() > 2) {
    pieces.clear();
    std::vector<size_t> next;
    next.reserve(bounds.size() / 2 + 2);
    size_t run = 0;
    for (; run + 2 < bounds.size(); run += 2) {
      const size_t a = bounds[run], b = bounds[run + 1], c = bounds[run + 2];
      const size_t length = c - a;
      const size_t cut = std::max<size_t>(1, (length * parts + n / 2) / n);
      for (size_t s = 0; s < cut; ++s)
        pieces.push_back(Piece<T>{from + a, b - a, from + b, c - b, to + a, length * s / cut, length * (s + 1) / cut});
      next.push_back(a);
    }
    if (run + 1 < bounds.size()) {
      // An odd run out: it moves across as it is.
      const size_t a = bounds[run], b = bounds[run + 1];
      pieces.push_back(Piece<T>{from + a, b - a, from + b, 0, to + a, 0, b - a});
      next.push_back(a);
    }
    next.push_back(n);
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(parts, pieces.size()));
    run_parts(workers, [&](unsigned w) {
      for (size_t i = w; i < pieces.size(); i += workers) {
        const Piece<T>& p = pieces[i];
        const size_t i0 = sort_detail::co_rank(p.k0, p.l, p.nl, p.r, p.nr, less);
        const size_t i1 = sort_detail::co_rank(p.k1, p.l, p.nl, p.r, p.nr, less);
        std::merge(p.l + i0, p.l + i1, p.r + (p.k0 - i0), p.r + (p.k1 - i1), p.out + p.k0, less);
      }
    });
    bounds.swap(next);
    std::swap(from, to);
  }
  if (from != data) std::copy(from, from + n, data);
}

}  // namespace pm::ctl
