#pragma once

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "host/guid.h"

namespace host {

/// Base of every service and host object that crosses the component boundary. Reference counted;
/// the last release destroys the object (statically created instances ignore the count).
/// Any thread may add or drop references; what the object does is its own class's affair.
class service_base {
public:
    virtual int service_add_ref() noexcept = 0;
    virtual int service_release() noexcept = 0;

protected:
    service_base() = default;
    service_base(const service_base&) = default;
    service_base& operator=(const service_base&) = default;
    ~service_base() = default;
};

/// Owning handle to a service or host object: adds a reference on copy, drops it on destruction.
template <class T>
class service_ptr {
public:
    service_ptr() noexcept = default;
    service_ptr(std::nullptr_t) noexcept {}
    explicit service_ptr(T* p) noexcept : ptr_(p) {
        if (ptr_) ptr_->service_add_ref();
    }
    service_ptr(const service_ptr& o) noexcept : service_ptr(o.ptr_) {}
    service_ptr(service_ptr&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
    template <class U>
    service_ptr(const service_ptr<U>& o) noexcept : service_ptr(static_cast<T*>(o.get())) {}
    ~service_ptr() { reset(); }

    service_ptr& operator=(service_ptr o) noexcept {
        std::swap(ptr_, o.ptr_);
        return *this;
    }

    void reset() noexcept {
        if (auto p = std::exchange(ptr_, nullptr)) p->service_release();
    }
    /// Takes over a reference that the caller already holds.
    static service_ptr adopt(T* p) noexcept {
        service_ptr r;
        r.ptr_ = p;
        return r;
    }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    T& operator*() const noexcept { return *ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    bool is_valid() const noexcept { return ptr_ != nullptr; }

    friend bool operator==(const service_ptr& a, const service_ptr& b) noexcept { return a.ptr_ == b.ptr_; }

private:
    T* ptr_ = nullptr;
};

/// Implements the count for heap objects: `new service_impl_t<my_service>(args...)`.
template <class T>
class service_impl_t final : public T {
public:
    template <class... A>
    explicit service_impl_t(A&&... a) : T(std::forward<A>(a)...) {}
    int service_add_ref() noexcept override { return ++refs_; }
    int service_release() noexcept override {
        int n = --refs_;
        if (n == 0) delete this;
        return n;
    }

private:
    std::atomic<int> refs_{0};
};

/// Implements the count for objects whose lifetime is static or owned elsewhere: never deletes.
template <class T>
class service_impl_single_t : public T {
public:
    template <class... A>
    explicit service_impl_single_t(A&&... a) : T(std::forward<A>(a)...) {}
    int service_add_ref() noexcept override { return 1; }
    int service_release() noexcept override { return 1; }
};

/// Makes a heap service and returns the owning handle.
template <class T, class... A>
service_ptr<T> make_service(A&&... a) {
    return service_ptr<T>(new service_impl_t<T>(std::forward<A>(a)...));
}

/// The one error that crosses into the component: a lookup that does not find exactly one instance.
class service_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One service a module offers: its class GUID and the instance. Statically created factories link
/// themselves into their module's list at load, so the list is complete before the host asks for it.
class service_factory_base {
public:
    virtual const guid& class_guid() const noexcept = 0;
    virtual service_base* instance() noexcept = 0;

    /// First factory of this module; next() walks the rest in registration order.
    static service_factory_base* first() noexcept;
    service_factory_base* next() const noexcept { return next_; }

protected:
    service_factory_base() noexcept;
    ~service_factory_base() = default;

private:
    service_factory_base* next_ = nullptr;
};

/// A service of class `T::interface_type` implemented by `T`, one static instance per module.
/// `T` derives from the interface, which names its GUID as `class_guid`.
template <class T>
class service_factory_single_t final : public service_factory_base {
public:
    const guid& class_guid() const noexcept override { return T::class_guid; }
    service_base* instance() noexcept override { return static_cast<typename T::service_type*>(&object_); }
    T& get() noexcept { return object_; }

private:
    service_impl_single_t<T> object_;
};

}  // namespace host
