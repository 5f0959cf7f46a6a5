#include "obrix/src/heap/small_blocks.hpp"

#include <sys/mman.h>
#include <sys/single_threaded.h>

#include <atomic>
#include <cstdint>

namespace obrix {

namespace {

constexpr std::size_t kPageBytes = std::size_t{64} << 10;
constexpr std::size_t kPageHeader = 64;
constexpr std::size_t kClassCount = kSmallBlockMax / 16 + 1;  // class c: blocks of 16 * c bytes
constexpr std::size_t kMaxSparePages = 8;

struct SmallPool;

// At the start of every page; blocks follow it.
struct PageHead {
  // The pool whose lists hold the page: a process may hold several copies
  // of this code (two extension modules each linking the interpreter), and
  // a block goes back to the pool it came from whichever copy frees it.
  SmallPool* owner;
  PageHead* next;
  PageHead* prev;
  void* free;           // freed blocks, linked through their first word
  std::uint32_t used;   // blocks handed out
  std::uint32_t bump;   // offset of the first block never handed out
  std::uint32_t block;  // block size
  bool listed;          // in its class's list of pages with room
};
static_assert(sizeof(PageHead) <= kPageHeader);

struct SmallPool {
  std::atomic_flag lock = ATOMIC_FLAG_INIT;
  PageHead* with_room[kClassCount] = {};
  PageHead* spare = nullptr;  // empty pages kept for reuse, linked by next
  std::size_t spare_count = 0;
};

SmallPool g_small_pool;

// Taken only once the process has a second thread (as the C library's own
// allocator does): a process stays multi-threaded once it was, and while it
// is single-threaded no other thread can be inside the pool.
class PoolLock {
 public:
  explicit PoolLock(SmallPool& p) noexcept : p_(p), taken_(__libc_single_threaded == 0) {
    if (!taken_) return;
    while (p_.lock.test_and_set(std::memory_order_acquire)) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
  ~PoolLock() {
    if (taken_) p_.lock.clear(std::memory_order_release);
  }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  SmallPool& p_;
  bool taken_;
};

// A fresh page aligned to its size (so a block finds its page by masking),
// or nullptr.
PageHead* map_page() noexcept {
  void* raw = mmap(nullptr, 2 * kPageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kPageBytes - 1) & ~(kPageBytes - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + 2 * kPageBytes;
  if (end > aligned + kPageBytes) munmap(reinterpret_cast<void*>(aligned + kPageBytes), end - aligned - kPageBytes);
  return reinterpret_cast<PageHead*>(aligned);
}

void link_page(SmallPool& pool, std::size_t c, PageHead* pg) noexcept {
  pg->prev = nullptr;
  pg->next = pool.with_room[c];
  if (pg->next != nullptr) pg->next->prev = pg;
  pool.with_room[c] = pg;
  pg->listed = true;
}

void unlink_page(SmallPool& pool, std::size_t c, PageHead* pg) noexcept {
  if (pg->prev != nullptr) pg->prev->next = pg->next;
  else pool.with_room[c] = pg->next;
  if (pg->next != nullptr) pg->next->prev = pg->prev;
  pg->next = pg->prev = nullptr;
  pg->listed = false;
}

PageHead* take_page(SmallPool& pool, std::size_t c) noexcept {
  PageHead* pg = pool.spare;
  if (pg != nullptr) {
    pool.spare = pg->next;
    --pool.spare_count;
  } else {
    pg = map_page();
    if (pg == nullptr) return nullptr;
  }
  pg->owner = &pool;
  pg->free = nullptr;
  pg->used = 0;
  pg->bump = kPageHeader;
  pg->block = static_cast<std::uint32_t>(c * 16);
  link_page(pool, c, pg);
  return pg;
}

void give_back_page(SmallPool& pool, PageHead* pg) noexcept {
  if (pool.spare_count < kMaxSparePages) {
    pg->next = pool.spare;
    pool.spare = pg;
    ++pool.spare_count;
    return;
  }
  munmap(pg, kPageBytes);
}

}  // namespace

void* small_block_alloc(std::size_t n) noexcept {
  const std::size_t c = n == 0 ? 1 : (n + 15) >> 4;
  SmallPool& pool = g_small_pool;
  PoolLock guard(pool);
  PageHead* pg = pool.with_room[c];
  if (pg == nullptr) {
    pg = take_page(pool, c);
    if (pg == nullptr) return nullptr;
  }
  void* b;
  if (pg->free != nullptr) {
    b = pg->free;
    std::memcpy(&pg->free, b, sizeof(void*));
  } else {
    b = reinterpret_cast<char*>(pg) + pg->bump;
    pg->bump += pg->block;
  }
  ++pg->used;
  if (pg->free == nullptr && pg->bump + pg->block > kPageBytes) unlink_page(pool, c, pg);
  return b;
}

void small_block_free(void* p) noexcept {
  auto* pg = reinterpret_cast<PageHead*>(reinterpret_cast<std::uintptr_t>(p) & ~(kPageBytes - 1));
  const std::size_t c = pg->block >> 4;
  SmallPool& pool = *pg->owner;
  PoolLock guard(pool);
  std::memcpy(p, &pg->free, sizeof(void*));
  pg->free = p;
  --pg->used;
  if (pg->used == 0) {
    if (pg->listed) unlink_page(pool, c, pg);
    give_back_page(pool, pg);
  } else if (!pg->listed) {
    link_page(pool, c, pg);
  }
}

}  // namespace obrix
