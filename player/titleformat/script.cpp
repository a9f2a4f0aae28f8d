/*
 * Turns script text into a shared constant tree and formats an item by walking that tree from its
 * root, each run clearing the output and making its own evaluation state.
 */
#include <utility>

#include "player/titleformat/eval.h"
#include "player/titleformat/parser.h"
#include "player/titleformat/titleformat.h"

namespace pelorine::titleformat {

script::script(std::unique_ptr<const detail::program> program) : program_(std::move(program)) {}

// Defined here, where detail::program is a complete type: titleformat.h only declares it, and
// unique_ptr needs the full definition to delete it.
script::~script() = default;

bool script::evaluate(const item_context& item, std::string& out) const {
    out.clear();
    detail::eval_context ctx(item);
    return detail::eval_sequence(program_->root, ctx, out);
}

void script::format(const item_context& item, std::string& out) const { evaluate(item, out); }

std::string script::format(const item_context& item) const {
    std::string out;
    evaluate(item, out);
    return out;
}

std::shared_ptr<const script> compile(std::string_view text) {
    auto program = std::make_unique<detail::program>();
    program->root = detail::parse(text);
    return std::make_shared<const script>(std::move(program));
}

}  // namespace pelorine::titleformat
