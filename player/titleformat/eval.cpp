/*
 * Evaluates parsed title formats by walking their pieces and appending text to one output string.
 * Each piece also yields a truth value, which decides whether a section keeps its text. Sections
 * recurse into sequences, and calls receive their arguments as unevaluated parts. Buffers and
 * variable slots live in a per-thread store that outlasts a single run, so later runs reuse their
 * memory without locking.
 */
#include "player/titleformat/eval.h"

#include "player/titleformat/fields.h"
#include "player/titleformat/text.h"

namespace pelorine::titleformat::detail {

/// Buffers and variable slots of the runs on one thread. Buffers that grew large are let go
/// rather than kept, so one huge title does not pin its memory.
struct run_store {
    static constexpr std::size_t kept_buffers = 64;
    static constexpr std::size_t kept_capacity = 16384;

    struct variable {
        std::string name;  // as first stored; compared ignoring case
        std::string value;
    };

    run_store() { free_buffers.reserve(kept_buffers); }

    std::vector<std::string> free_buffers;
    std::vector<variable> variables;
    // Slots from here on are left over from earlier runs; they are not visible, but their strings'
    // memory is reused.
    std::size_t variables_used = 0;
};

namespace {
run_store& this_thread_store() {
    thread_local run_store store;
    return store;
}
}  // namespace

eval_context::eval_context(const item_context& it) : item(it), store_(this_thread_store()) {
    // Starts the run without variables. A second context on the same thread shares this store, so
    // creating one drops the variables of a context still in use.
    store_.variables_used = 0;
}

std::string eval_context::borrow() {
    if (store_.free_buffers.empty()) return {};
    std::string s = std::move(store_.free_buffers.back());
    store_.free_buffers.pop_back();
    return s;
}

void eval_context::give_back(std::string&& s) noexcept {
    // An oversized buffer, or one beyond the kept count, is simply freed by its owner.
    if (s.capacity() > run_store::kept_capacity || store_.free_buffers.size() >= run_store::kept_buffers) return;
    s.clear();
    // The vector's capacity covers kept_buffers (reserved at construction): this cannot throw.
    store_.free_buffers.push_back(std::move(s));
}

// The pointer holds only until the next set_variable(), which may grow the vector and move the
// slots.
const std::string* eval_context::variable(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < store_.variables_used; ++i)
        if (equal_ignoring_case(store_.variables[i].name, name)) return &store_.variables[i].value;
    return nullptr;
}

void eval_context::set_variable(std::string_view name, std::string_view value) {
    for (std::size_t i = 0; i < store_.variables_used; ++i)
        if (equal_ignoring_case(store_.variables[i].name, name)) {
            store_.variables[i].value.assign(value);
            return;
        }
    if (store_.variables_used == store_.variables.size()) store_.variables.emplace_back();
    auto& slot = store_.variables[store_.variables_used++];
    slot.name.assign(name);
    slot.value.assign(value);
}

namespace {
bool eval_piece(const piece& p, eval_context& ctx, std::string& out) {
    switch (p.kind) {
        case piece_kind::text:
            out += p.text;
            // Literal text does not count as true, so a section of nothing but text disappears.
            return false;
        case piece_kind::field:
            return eval_field(p, ctx, out);
        case piece_kind::section: {
            const std::size_t mark = out.size();
            const bool truth = eval_sequence(p.parts.front(), ctx, out);
            // Takes back what the section wrote: if out held 4 bytes before it and 9 after, a
            // false result returns it to 4.
            if (!truth) out.resize(mark);
            return truth;
        }
        case piece_kind::call:
            return p.function->impl(call_args(ctx, p.parts), out);
    }
    return false;
}
}  // namespace

bool eval_sequence(const sequence& seq, eval_context& ctx, std::string& out) {
    bool truth = false;
    for (const piece& p : seq) {
        // Unlike ||, this runs each piece even when truth is already set, so later text is still
        // written.
        truth |= eval_piece(p, ctx, out);
        // Checked after each piece, so a long sequence cannot keep growing past the limit.
        if (out.size() > max_text_bytes) cut_to(out, max_text_bytes);
    }
    return truth;
}

// The argument's text goes to a scratch buffer and is dropped; only its truth is returned.
bool call_args::truth(std::size_t i) const {
    scratch s(ctx_);
    return eval(i, s.str());
}

std::int64_t arg_value::number() noexcept { return to_number(buf_.str()); }

}  // namespace pelorine::titleformat::detail
