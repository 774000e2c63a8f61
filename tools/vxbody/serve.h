// vxbody serve: the instrument live in a web browser.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "options.h"

namespace vxhost {

// Serves until Ctrl-C (interruptRequested()), then cancels what runs,
// closes the instrument and returns 130.  listening, when given, hears the
// port once the server accepts connections (tests bind port 0).
int runServe(const ServeOptions& o, std::FILE* out, std::FILE* err,
             const std::function<void(int32_t port)>& listening = {});

}  // namespace vxhost
