// Runs blocking work (network requests) on a pool of its own and waits for it, so neither the
// main thread nor the task pool waits on the network.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace blocking {

namespace detail {
// Hands the job to the blocking pool (grows with demand; nothing of ours limits it).
bool submit(std::function<void()> job);
// "background task failed: " and the failure's description.
std::string failure_text(std::exception_ptr failure);

template <class R>
struct is_text_result : std::false_type {};
template <class T>
struct is_text_result<std::expected<T, std::string>> : std::true_type {};

template <class F>
std::invoke_result_t<F&> run_impl(F work) {
  using Result = std::invoke_result_t<F&>;
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  auto shared_work = std::make_shared<F>(std::move(work));  // std::function needs a copyable job
  bool started = submit([promise, shared_work] {
    try {
      promise->set_value((*shared_work)());
    } catch (...) {
      promise->set_value(std::unexpected(failure_text(std::current_exception())));
    }
  });
  if (!started) return std::unexpected(std::string("background task failed: no worker thread"));
  try {
    return future.get();
  } catch (...) {  // the job was dropped without running
    return std::unexpected(failure_text(std::current_exception()));
  }
}
}  // namespace detail

// Runs `work` once on a blocking-pool thread and waits for it. Its value or its own error text
// comes back unchanged; an exception escaping it gives "background task failed: <what()>".
// No time-out of its own. Works for std::expected<void, std::string> too.
template <class F>
requires detail::is_text_result<std::invoke_result_t<F&>>::value std::invoke_result_t<F&> run(
    F work) {
  return detail::run_impl(std::move(work));
}

// The same with the value type named: blocking::run<std::string>(...).
template <class T>
std::expected<T, std::string> run(std::function<std::expected<T, std::string>()> work) {
  return detail::run_impl(std::move(work));
}

}  // namespace blocking
