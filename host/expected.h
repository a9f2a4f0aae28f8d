#pragma once

// The one shape of a result that may fail with a reason: a value, or the words that say why there
// is none (for a console line or an answer, written where the failure is noticed). Shaped after
// C++23's std::expected with the error fixed to text, so that a later standard is a small change.

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace host {

/// The reason a result carries instead of its value.
struct unexpected {
    explicit unexpected(std::string reason) : reason(std::move(reason)) {}
    std::string reason;
};

/// A value of T, or the reason there is none. Tests as true when it holds the value.
template <class T = void>
class [[nodiscard]] expected {
public:
    expected(T value) : value_(std::move(value)) {}
    expected(unexpected failure) : reason_(std::move(failure.reason)) {}

    bool has_value() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }

    /// The value; only when there is one.
    T& operator*() & {
        assert(value_);
        return *value_;
    }
    const T& operator*() const& {
        assert(value_);
        return *value_;
    }
    T&& operator*() && {
        assert(value_);
        return std::move(*value_);
    }
    T* operator->() { return &**this; }
    const T* operator->() const { return &**this; }

    /// Why there is no value; empty when there is one.
    const std::string& error() const noexcept { return reason_; }

private:
    std::optional<T> value_;
    std::string reason_;
};

/// Done, or the reason it was not.
template <>
class [[nodiscard]] expected<void> {
public:
    expected() = default;
    expected(unexpected failure) : failed_(true), reason_(std::move(failure.reason)) {}

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return has_value(); }
    const std::string& error() const noexcept { return reason_; }

private:
    bool failed_ = false;
    std::string reason_;
};

}  // namespace host
