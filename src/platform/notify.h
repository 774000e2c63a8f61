#pragma once

#include <string>

#include "vxbody/vxbody.h"

namespace vx {

// Tells the user something: hands text to the handler the host set with
// VXSetNotifyHandler, or writes it as one line to stderr when there is none
// (line breaks in text become spaces there).  Thread-safe; calls are
// serialised, and once VXSetNotifyHandler has returned the previous handler
// is no longer running.  A handler may call notifyUser or
// VXSetNotifyHandler itself.
void notifyUser(const std::string& text);

// What the exported VXSetNotifyHandler does: handler (with its context)
// receives every later notification; null sends them to stderr again.
void setNotifyHandler(VXNotifyHandler handler, void* context);

}  // namespace vx
