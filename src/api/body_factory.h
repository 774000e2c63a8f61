// How InitLib makes a body: 1 gives the demo instrument, anything else the
// device.  Tests replace the factory to see what InitLib does when no body
// can be made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CVXBody;

namespace vx {

using BodyFactory = std::function<std::unique_ptr<CVXBody>(int32_t bodyKind)>;

std::unique_ptr<CVXBody> makeBody(int32_t bodyKind);
// An empty factory restores the built-in one.
void setBodyFactory(BodyFactory factory);

// The library's one body; null when none exists.
CVXBody* currentBody();

}  // namespace vx
