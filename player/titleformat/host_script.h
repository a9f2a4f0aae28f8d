#pragma once

#include <memory>
#include <mutex>
#include <string>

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
    const std::shared_ptr<const titleformat::script>& shared() const noexcept { return script_; }

private:
    std::shared_ptr<const titleformat::script> script_;
};

/// The engine's script behind a host script object; null when the object is null or not ours.
const titleformat::script* script_of(const host::titleformat_object_ptr& object) noexcept;
/// The same, sharing ownership; null as above.
std::shared_ptr<const titleformat::script> shared_script_of(const host::titleformat_object_ptr& object) noexcept;

/// The script compiled last by any compiler service, or null before the first compilation. Any
/// thread.
std::shared_ptr<const titleformat::script> last_compiled_script();

/// The title-format compiler service. Compiling the text it compiled last gives the same script
/// again, so that titles formatted with it can be reused (media_track keeps them). Any thread.
class titleformat_compiler_service : public host::titleformat_compiler {
public:
    bool compile(host::titleformat_object_ptr& out, const char* script) override;
};

}  // namespace pelorine::player
