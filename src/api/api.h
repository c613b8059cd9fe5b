// What the library's opaque records hold, for the library itself and the tests.
#pragma once

#include "context/context.h"
#include "core/options.h"

#include <memory>
#include <vedo/vedo.h>

namespace vedo {

struct settings {
    ::options opt;
};

struct search {
    std::unique_ptr<search_context> ctx;
};

// The options of a request (the defaults when it has none).
const ::options& options_of(const search_request& r);
// The context of a finished search.
inline const search_context& context_of(const search& s) {
    return *s.ctx;
}
inline search_context& context_of(search& s) {
    return *s.ctx;
}

}  // namespace vedo
