// TRY(expression): the value of a std::expected, or, when it holds an error, an early return of
// that error from the enclosing function (whose std::expected error type must accept it). Works
// for std::expected<void, E> too. A GNU statement expression: g++ is the compiler here. Any thread.
#pragma once

#include <expected>
#include <utility>

#define TRY(expression)                                                       \
  ({                                                                          \
    auto&& try_result_ = (expression);                                        \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                           \
  })
