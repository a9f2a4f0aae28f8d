#include "player/titleformat/host_script.h"

namespace pelorine::player {

const titleformat::script* script_of(const host::titleformat_object_ptr& object) noexcept {
    // Only this host makes script objects, so any other kind is a caller's mistake: format nothing.
    auto ours = dynamic_cast<const compiled_script*>(object.get());
    return ours ? &ours->script() : nullptr;
}

std::shared_ptr<const titleformat::script> shared_script_of(const host::titleformat_object_ptr& object) noexcept {
    auto ours = dynamic_cast<const compiled_script*>(object.get());
    return ours ? ours->shared() : nullptr;
}

namespace {

/// The last text compiled and its script, shared by every compiler service of the process.
struct last_compiled {
    std::mutex mutex;
    std::string text;
    std::shared_ptr<const titleformat::script> script;
};

last_compiled& last() {
    static last_compiled one;
    return one;
}

}  // namespace

std::shared_ptr<const titleformat::script> last_compiled_script() {
    last_compiled& l = last();
    std::lock_guard lock(l.mutex);
    return l.script;
}

bool titleformat_compiler_service::compile(host::titleformat_object_ptr& out, const char* script) {
    const std::string_view text = script ? script : "";
    last_compiled& l = last();
    std::shared_ptr<const titleformat::script> compiled;
    {
        std::lock_guard lock(l.mutex);
        if (l.script && l.text == text) compiled = l.script;
    }
    if (!compiled) {
        compiled = titleformat::compile(text);
        std::lock_guard lock(l.mutex);
        l.text.assign(text);
        l.script = compiled;
    }
    out = host::make_service<compiled_script>(std::move(compiled));
    return true;
}

}  // namespace pelorine::player
