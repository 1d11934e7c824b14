#include <win/thread.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Touches about `bytes` of stack below the caller; returns a sum so that the
// buffer is not optimised away.
__attribute__((noinline)) int TouchStack(size_t bytes) {
  volatile char buffer[64 * 1024];
  std::memset(const_cast<char*>(buffer), 1, sizeof buffer);
  int sum = buffer[bytes % sizeof buffer];
  if (bytes > sizeof buffer) sum += TouchStack(bytes - sizeof buffer);
  return sum;
}

// Resident pages of the calling thread's stack.
size_t ResidentStackPages() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* base = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(base) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(base) + size) & ~(page - 1);
  std::vector<unsigned char> in((to - from) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return 0;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

}  // namespace

// A thread that went deep gives those pages back, keeps running and can go
// deep again.
TEST(ThreadStack, PagesBelowTheCallerGoBack) {
  size_t deep = 0, released = 0;
  int again = 0;
  std::thread t([&] {
    TouchStack(2 * 1024 * 1024);
    deep = ResidentStackPages();
    ReleaseUnusedStackPages();
    released = ResidentStackPages();
    again = TouchStack(1024 * 1024);
  });
  t.join();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_GE(deep * page, size_t{2 * 1024 * 1024});
  EXPECT_LE(released * page, size_t{256 * 1024});
  EXPECT_GT(again, 0);
}
