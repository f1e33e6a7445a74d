// Which thread may use the services that keep state of the layer: the drive
// table, current directories, searches, open handles and the status kept from
// the last search.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "doscalls.h"
#include "dos_internal.h"

namespace dos {

namespace {
std::atomic<std::thread::id> g_owner{};
}  // namespace

void claim_services() { g_owner.store(std::this_thread::get_id()); }

std::thread::id take_services() { return g_owner.exchange(std::this_thread::get_id()); }

void give_back_services(std::thread::id previous) { g_owner.store(previous); }

namespace detail {

void check_owner([[maybe_unused]] const char* service) {
#ifndef NDEBUG
  const std::thread::id owner = g_owner.load(std::memory_order_relaxed);
  if (owner != std::thread::id() && owner != std::this_thread::get_id()) {
    std::fprintf(stderr, "kelmo: %s called on a thread that does not own the base services\n", service);
    std::abort();
  }
#endif
}

}  // namespace detail
}  // namespace dos
