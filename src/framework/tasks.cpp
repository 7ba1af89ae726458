#include "framework/app.hpp"

#include <cstdio>

#include "base/pool.hpp"

namespace framework {

namespace {
// Never destroyed: threads may still run while the process ends.
pool::GrowablePool& task_pool() {
  static auto* tasks = new pool::GrowablePool("task pool");
  return *tasks;
}
}  // namespace

void spawn_task(std::function<void()> work) {
  if (!task_pool().submit(std::move(work))) {
    std::fprintf(stderr, "[task pool] task dropped: no thread could be started\n");
  }
}

}  // namespace framework
