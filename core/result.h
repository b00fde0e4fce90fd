/*
 * Joins a success type and an error type in one variant, so a function can return a plain value or
 * `err(...)` and have either convert. Callers test `ok()` first: `value()`, `*` and `->` need a
 * success, `error()` needs a failure.
 */
#pragma once
// Errors travel as values: a Result holds either the value or the error.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace qmr {

// The value of an operation that gives nothing but success.
struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class Result {
 public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Accepts anything T can be built from, such as a literal for a std::string. Result and T
  // themselves are excluded so that the copy, move and exact constructors take them.
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                             !std::is_same_v<std::decay_t<U>, Result> &&
                                             !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Under NDEBUG the assert is gone and std::get throws std::bad_variant_access on the wrong side.
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  // The sides are told apart by index, so T and E may be the same type.
  std::variant<T, E> v_;
};

}  // namespace qmr
