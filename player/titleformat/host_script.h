#pragma once

#include <memory>

#include "host/services/titleformat_compiler.h"
#include "host/services/track.h"
#include "player/titleformat/titleformat.h"

namespace pelorine::player {

/// A compiled script as the host hands it out: the title-format engine's script behind the
/// opaque host object. Every back end hands out this one kind. Immutable; any thread.
class compiled_script : public host::titleformat_object {
public:
    explicit compiled_script(std::shared_ptr<const titleformat::script> s) : script_(std::move(s)) {}
    const titleformat::script& script() const noexcept { return *script_; }

private:
    std::shared_ptr<const titleformat::script> script_;
};

/// The engine's script behind a host script object; null when the object is null or not ours.
const titleformat::script* script_of(const host::titleformat_object_ptr& object) noexcept;

/// The title-format compiler service. Main thread (compiling itself is thread-safe).
class titleformat_compiler_service : public host::titleformat_compiler {
public:
    bool compile(host::titleformat_object_ptr& out, const char* script) override;
};

}  // namespace pelorine::player
