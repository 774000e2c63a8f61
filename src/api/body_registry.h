// The bodies of the process by handle.  A call holds a reference to its
// body for as long as it runs, so a body destroyed meanwhile goes when the
// last such call returns; the handle itself is gone at once.
#pragma once

#include <cstdint>
#include <memory>

class CVXBody;

namespace vx {

using BodyRef = std::shared_ptr<CVXBody>;

// Takes body in and names it by a handle never given before (never 0).
// Throws std::bad_alloc when the table cannot grow.
uint32_t registerBody(std::unique_ptr<CVXBody> body);
// The body of handle, or null for 0, unknown and destroyed handles.
BodyRef findBody(uint32_t handle);
// Removes handle; its body, or null when handle names none.
BodyRef unregisterBody(uint32_t handle);

}  // namespace vx
