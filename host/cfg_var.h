#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/guid.h"

namespace host {

/// A setting kept by the host's configuration store under its GUID. Setting objects are created
/// statically with their defaults when the module loads and link themselves into their module's
/// list; the host restores stored data before the start-up call, and every change is written
/// through to the store at once. Main thread only.
class cfg_var {
public:
    enum class kind { integer, text };

    const guid& get_guid() const noexcept { return guid_; }
    /// Short name for scripts and the command line ("com_port"); may be empty.
    std::string_view name() const noexcept { return name_; }
    virtual kind get_kind() const noexcept = 0;

    /// The stored form: an integer as 4 bytes little-endian, a text as its UTF-8 bytes.
    virtual std::vector<std::uint8_t> get_data() const = 0;
    /// Restores the stored form without writing it back. Data of the wrong size is ignored (false).
    virtual bool set_data(std::span<const std::uint8_t> data) = 0;

    static cfg_var* first() noexcept;
    cfg_var* next() const noexcept { return next_; }

protected:
    cfg_var(const guid& id, std::string_view name) noexcept;
    ~cfg_var() = default;
    cfg_var(const cfg_var&) = delete;
    cfg_var& operator=(const cfg_var&) = delete;

    /// Hands the current stored form to the host's store.
    void write_through() const;

private:
    guid guid_;
    std::string_view name_;
    cfg_var* next_ = nullptr;
};

/// A UTF-8 text setting.
class cfg_string final : public cfg_var {
public:
    cfg_string(const guid& id, std::string_view name, std::string_view default_value)
        : cfg_var(id, name), value_(default_value) {}

    kind get_kind() const noexcept override { return kind::text; }
    std::vector<std::uint8_t> get_data() const override;
    bool set_data(std::span<const std::uint8_t> data) override;

    const std::string& get() const noexcept { return value_; }
    void set(std::string_view v);
    cfg_string& operator=(std::string_view v) {
        set(v);
        return *this;
    }
    operator const std::string&() const noexcept { return value_; }
    const char* c_str() const noexcept { return value_.c_str(); }

private:
    std::string value_;
};

/// A 32-bit signed integer setting.
class cfg_int final : public cfg_var {
public:
    cfg_int(const guid& id, std::string_view name, std::int32_t default_value)
        : cfg_var(id, name), value_(default_value) {}

    kind get_kind() const noexcept override { return kind::integer; }
    std::vector<std::uint8_t> get_data() const override;
    bool set_data(std::span<const std::uint8_t> data) override;

    std::int32_t get() const noexcept { return value_; }
    void set(std::int32_t v);
    cfg_int& operator=(std::int32_t v) {
        set(v);
        return *this;
    }
    operator std::int32_t() const noexcept { return value_; }

private:
    std::int32_t value_;
};

/// The integer setting under the name the component's settings use.
using cfg_int_t = cfg_int;

}  // namespace host
