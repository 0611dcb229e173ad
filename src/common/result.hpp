/*
 * Holds either a value of T (variant index 0) or an error of E (index 1). A Result is built
 * implicitly from a plain T, or from the Err that fail() makes, so a function can `return value;`
 * or `return fail(text);`. Callers test ok() or the bool conversion before calling value() or
 * error(); the assertions only check that in builds without NDEBUG. Result<void, E> keeps the same
 * interface with Unit as the empty success, and Status names it.
 */
#pragma once
// One result type for the whole tree: a value or a module error, never both.
// C++20 has no std::expected; this keeps the part of its shape we use.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmor {

template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;

// The error type is decayed, so fail(std::string("x")) gives Err<std::string> and the argument is
// moved or copied into it.
template <class E>
Err<std::decay_t<E>> fail(E&& e) {
    return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Accepts an Err of any type convertible to E, so fail of a string literal (Err<const char*>)
    // can still become a Result with a std::string error.
    template <class E2, class = std::enable_if_t<std::is_convertible_v<E2, E>>>
    Result(Err<E2> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    // The rvalue overload moves the value out, so `std::move(r).value()` takes the payload without
    // a copy and leaves r holding a moved-from T.
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!ok()); return std::get<1>(v_); }
    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Result<void, E>: success carries nothing.
struct Unit {
    // Every Unit equals every other, so two successful Status values compare as equal payloads.
    friend bool operator==(Unit, Unit) { return true; }
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() : v_(std::in_place_index<0>) {}
    template <class E2, class = std::enable_if_t<std::is_convertible_v<E2, E>>>
    Result(Err<E2> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    E& error() & { assert(!ok()); return std::get<1>(v_); }
    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<Unit, E> v_;
};

template <class E>
using Status = Result<void, E>;

}  // namespace velmor
