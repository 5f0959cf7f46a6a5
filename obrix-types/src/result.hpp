/*
 * Carries either a value or an error out of a function as its return value. The general form keeps
 * the two in a variant whose index tells them apart, while the void form keeps a flag and raw
 * storage for the error alone. An error enters wrapped by unexpected(), and OBRIX_TRY moves it
 * from one result to the next on early return. Callers test ok() first, since asking for the side
 * that is not held throws InternalError.
 */
#pragma once
// Errors as values. g++ 12 has no std::expected, so this is the small subset
// we use: a value or an error, with checked access.
#include <new>
#include <type_traits>
#include <utility>
#include <variant>

#include "obrix-types/src/internal_error.hpp"

namespace obrix {

// The wrapper gives errors a type of their own, so the two Result constructors stay distinct even
// when T and E are the same type.
template <class E>
struct Unexpected {
  E error;
};
// Decay drops references and const, so the wrapper owns its error: an lvalue is copied in, an
// rvalue moved.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class G>
  Result(Unexpected<G> err) : v_(std::in_place_index<1>, std::move(err.error)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    if (!ok()) throw InternalError("Result::value on an error");
    return std::get<0>(v_);
  }
  const T& value() const& {
    if (!ok()) throw InternalError("Result::value on an error");
    return std::get<0>(v_);
  }
  // Returns a reference into the result, so it must be consumed before a temporary result dies.
  T&& value() && {
    if (!ok()) throw InternalError("Result::value on an error");
    return std::get<0>(std::move(v_));
  }
  E& error() & {
    if (ok()) throw InternalError("Result::error on a value");
    return std::get<1>(v_);
  }
  const E& error() const& {
    if (ok()) throw InternalError("Result::error on a value");
    return std::get<1>(v_);
  }
  E&& error() && {
    if (ok()) throw InternalError("Result::error on a value");
    return std::get<1>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> v_;
};

// A result that carries no value on success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // A success holds no error object at all: nothing to make or destroy.
  Result() noexcept {}
  template <class G>
  Result(Unexpected<G> err) : has_err_(true) {
    ::new (static_cast<void*>(&err_)) E(std::move(err.error));
  }
  Result(const Result& o) : has_err_(o.has_err_) {
    if (has_err_) ::new (static_cast<void*>(&err_)) E(o.err_);
  }
  // The source keeps its flag, so its moved-from error is still destroyed by its own destructor.
  Result(Result&& o) noexcept(std::is_nothrow_move_constructible_v<E>) : has_err_(o.has_err_) {
    if (has_err_) ::new (static_cast<void*>(&err_)) E(std::move(o.err_));
  }
  Result& operator=(const Result& o) {
    // Without this test, self-assignment would destroy the error it is about to copy.
    if (this != &o) {
      reset();
      if (o.has_err_) {
        ::new (static_cast<void*>(&err_)) E(o.err_);
        // Set only after construction, so the destructor does not meet an error that was not
        // built.
        has_err_ = true;
      }
    }
    return *this;
  }
  Result& operator=(Result&& o) noexcept(std::is_nothrow_move_constructible_v<E>) {
    if (this != &o) {
      reset();
      if (o.has_err_) {
        ::new (static_cast<void*>(&err_)) E(std::move(o.err_));
        has_err_ = true;
      }
    }
    return *this;
  }
  ~Result() { reset(); }

  bool ok() const noexcept { return !has_err_; }
  explicit operator bool() const noexcept { return ok(); }
  void value() const {
    if (has_err_) throw InternalError("Result::value on an error");
  }
  E& error() & {
    if (!has_err_) throw InternalError("Result::error on a value");
    return err_;
  }
  const E& error() const& {
    if (!has_err_) throw InternalError("Result::error on a value");
    return err_;
  }
  E&& error() && {
    if (!has_err_) throw InternalError("Result::error on a value");
    return std::move(err_);
  }

 private:
  void reset() noexcept {
    if (has_err_) {
      err_.~E();
      has_err_ = false;
    }
  }
  // The union stops the compiler from building or destroying err_ by itself; has_err_ alone says
  // whether it is alive.
  union {
    E err_;
  };
  bool has_err_ = false;
};

}  // namespace obrix

// Propagates the error of an expression yielding a Result; evaluates to its
// value otherwise (GNU statement expression, supported by g++ and clang).
#define OBRIX_TRY(expr)                                                      \
  ({                                                                         \
    auto _obrix_try_r = (expr);                                              \
    if (!_obrix_try_r.ok()) return ::obrix::unexpected(std::move(_obrix_try_r).error()); \
    std::move(_obrix_try_r).value();                                         \
  })
