#include "base/blocking.hpp"

#include "base/pool.hpp"

namespace blocking::detail {

namespace {
// Never destroyed: work may still run while the process ends.
pool::GrowablePool& blocking_pool() {
  static auto* workers = new pool::GrowablePool("blocking pool");
  return *workers;
}
}  // namespace

bool submit(std::function<void()> job) {
  return blocking_pool().submit(std::move(job));
}

std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string("background task failed: ") + e.what();
  } catch (...) {
    return "background task failed: unknown error";
  }
}

}  // namespace blocking::detail
