#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/memory.hpp"

namespace {

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A picture-sized block, written so that its pages are resident, then freed.
void use_and_free(std::size_t bytes) {
  char* block = static_cast<char*>(std::malloc(bytes));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5a, bytes);
  asm volatile("" : : "r"(block) : "memory");  // the compiler must not drop the block
  std::free(block);
}

TEST(Memory, FreedPictureBuffersGoBackToTheSystem) {
  constexpr std::size_t kBlock = 24u << 20;
  // The first free raises the allocator's mapping threshold, so the second block of this size
  // comes from the heap and stays resident after its free.
  use_and_free(kBlock);
  use_and_free(kBlock);
  const long kept = resident_kib();
  memory::release_free_pages();
  EXPECT_GE(kept - resident_kib(), 16 * 1024) << "resident before the release: " << kept << " KiB";
}

}  // namespace
