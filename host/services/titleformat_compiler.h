#pragma once

#include "host/guid.h"
#include "host/service.h"
#include "host/services/track.h"

namespace host {

/// Compiles title-format scripts. Main thread.
class titleformat_compiler : public service_base {
public:
    using service_type = titleformat_compiler;
    static constexpr guid class_guid = guid::make("{3F7674AB-044C-4796-8801-6C443C244D88}");

    /// Compiling never fails on any text: a malformed script still formats. Returns true.
    virtual bool compile(titleformat_object_ptr& out, const char* script) = 0;

protected:
    ~titleformat_compiler() = default;
};

}  // namespace host
