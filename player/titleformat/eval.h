#pragma once

// Running a compiled script: the per-run context, borrowed buffers and the view of a call's
// arguments that function implementations receive.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "player/titleformat/titleformat.h"
#include "player/titleformat/tree.h"

namespace pelorine::titleformat::detail {

struct run_store;

/// The state of one run: the item and the variables. Lives on the stack of script::evaluate, on
/// the thread that formats. Buffers and variable slots are reused from a per-thread store, so a
/// run in steady state allocates nothing.
class eval_context {
public:
    explicit eval_context(const item_context& item);

    const item_context& item;

    /// A cleared buffer on loan; hand it back with give_back.
    std::string borrow();
    void give_back(std::string&& s) noexcept;

    /// The value of a variable, or null when it was never stored in this run.
    const std::string* variable(std::string_view name) const noexcept;
    void set_variable(std::string_view name, std::string_view value);

private:
    run_store& store_;
};

/// Evaluates pieces side by side into out (appending); the result is true when any piece was.
bool eval_sequence(const sequence& seq, eval_context& ctx, std::string& out);

/// A buffer borrowed for the length of a scope.
class scratch {
public:
    explicit scratch(eval_context& ctx) : ctx_(&ctx), buf_(ctx.borrow()) {}
    scratch(scratch&& o) noexcept : ctx_(std::exchange(o.ctx_, nullptr)), buf_(std::move(o.buf_)) {}
    scratch& operator=(scratch&&) = delete;
    ~scratch() {
        if (ctx_) ctx_->give_back(std::move(buf_));
    }

    std::string& str() noexcept { return buf_; }

private:
    eval_context* ctx_;  // null once moved from
    std::string buf_;
};

/// The arguments of one call, evaluated on demand: functions that choose a branch evaluate only
/// that branch.
class call_args {
public:
    call_args(eval_context& ctx, const std::vector<sequence>& args) : ctx_(ctx), args_(args) {}

    std::size_t size() const noexcept { return args_.size(); }
    /// Appends argument i's text to out and returns its truth.
    bool eval(std::size_t i, std::string& out) const { return eval_sequence(args_[i], ctx_, out); }
    /// Argument i's truth alone; its text is thrown away.
    bool truth(std::size_t i) const;
    eval_context& context() const noexcept { return ctx_; }

private:
    eval_context& ctx_;
    const std::vector<sequence>& args_;
};

/// One argument evaluated into a borrowed buffer.
class arg_value {
public:
    arg_value(const call_args& args, std::size_t i) : buf_(args.context()) { truth_ = args.eval(i, buf_.str()); }

    std::string_view text() noexcept { return buf_.str(); }
    std::string& str() noexcept { return buf_.str(); }
    bool truth() const noexcept { return truth_; }
    std::int64_t number() noexcept;

private:
    scratch buf_;
    bool truth_;
};

/// A function: appends its text to out and returns its truth.
using function_impl = bool (*)(const call_args& args, std::string& out);

/// One row of a function table. max_args == any_count: no upper limit.
struct function_def {
    std::string_view name;  // lower case
    std::uint8_t min_args;
    std::uint8_t max_args;
    function_impl impl;
};
inline constexpr std::uint8_t any_count = 255;

}  // namespace pelorine::titleformat::detail
