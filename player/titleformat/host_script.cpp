#include "player/titleformat/host_script.h"

namespace pelorine::player {

const titleformat::script* script_of(const host::titleformat_object_ptr& object) noexcept {
    // Only this host makes script objects, so any other kind is a caller's mistake: format nothing.
    auto ours = dynamic_cast<const compiled_script*>(object.get());
    return ours ? &ours->script() : nullptr;
}

bool titleformat_compiler_service::compile(host::titleformat_object_ptr& out, const char* script) {
    out = host::make_service<compiled_script>(titleformat::compile(script ? script : ""));
    return true;
}

}  // namespace pelorine::player
