// Gives memory back to the system after large, short-lived buffers (decoded pictures): glibc
// keeps freed blocks of that size in its arenas, so the process would stay at its peak.
// Threads: any.
#pragma once

namespace memory {

// Returns the allocator's free pages, in every arena, to the system.
void release_free_pages();

// Calls release_free_pages when the scope ends; declared first, it runs after the scope's
// buffers are freed.
class ReleaseAtEnd {
 public:
  ReleaseAtEnd() = default;
  ~ReleaseAtEnd() { release_free_pages(); }
  ReleaseAtEnd(const ReleaseAtEnd&) = delete;
  ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;
};

}  // namespace memory
