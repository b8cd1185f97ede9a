// Host files read in place: read-only mappings of a file's pages, guarded against the file
// shrinking under them. A page past the file's new end would end the program with SIGBUS; the
// guard puts zero bytes there instead and remembers it, so that the view's end can report it.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/dos/dos.h"

namespace dos {
namespace {

// The views held at once: a few per program (one per volume or file being read).
constexpr int kMaxViews = 32;

struct Guarded {
  std::atomic<uintptr_t> begin{0};  // 0: the slot is free
  std::atomic<uintptr_t> end{0};
  std::atomic<int> damaged{0};
};
Guarded g_views[kMaxViews];
struct sigaction g_before {};  // the action the guard came in front of

uintptr_t PageSize() {
  static const auto size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void OnBus(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Guarded& g : g_views) {
    const uintptr_t b = g.begin.load(), e = g.end.load();
    if (b == 0 || at < b || at >= e) continue;
    // The rest of the view becomes zero bytes; the access that faulted is made again.
    const uintptr_t page = at & ~(PageSize() - 1);
    if (mmap(reinterpret_cast<void*>(page), e - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      g.damaged.store(1);
      return;
    }
  }
  // Not a view's: the action from before the guard takes it.
  if (g_before.sa_flags & SA_SIGINFO) {
    if (g_before.sa_sigaction != nullptr) return g_before.sa_sigaction(sig, info, context);
  } else if (g_before.sa_handler != SIG_DFL && g_before.sa_handler != SIG_IGN) {
    return g_before.sa_handler(sig);
  }
  signal(SIGBUS, SIG_DFL);  // the access faults again and ends the program as it would have
}

// Puts the guard in front of whatever handles SIGBUS now (a screen that restores the terminal,
// a sanitizer), also when that was installed after an earlier view.
void Guard() {
  struct sigaction now {};
  if (sigaction(SIGBUS, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == OnBus) return;
  struct sigaction ours {};
  ours.sa_sigaction = OnBus;
  ours.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&ours.sa_mask);
  sigaction(SIGBUS, &ours, &g_before);
}

}  // namespace

uint16_t MapHostView(int fd, uint64_t offset, size_t count, HostView* v) {
  *v = HostView{};
  if (count == 0) return kInvalidFunction;
  int slot = 0;
  while (slot < kMaxViews && g_views[slot].begin.load() != 0) ++slot;
  if (slot == kMaxViews) return kInvalidFunction;
  const uint64_t lead = offset % PageSize();
  const size_t length = static_cast<size_t>(lead) + count;
  void* base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset - lead));
  if (base == MAP_FAILED) return kInvalidFunction;
  Guard();
  Guarded& g = g_views[slot];
  g.damaged.store(0);
  g.end.store(reinterpret_cast<uintptr_t>(base) + length);
  g.begin.store(reinterpret_cast<uintptr_t>(base));
  v->data = static_cast<const uint8_t*>(base) + lead;
  v->size = count;
  v->base = base;
  v->length = length;
  v->slot = slot;
  return kOk;
}

bool EndHostView(HostView* v) {
  if (v->base == nullptr) return true;
  Guarded& g = g_views[v->slot];
  g.begin.store(0);
  const bool intact = g.damaged.load() == 0;
  munmap(v->base, v->length);
  *v = HostView{};
  return intact;
}

}  // namespace dos
