#include "api/body_registry.h"

#include <map>
#include <mutex>
#include <utility>

#include "vxbody/vxbody.hpp"

namespace vx {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<uint32_t, BodyRef> bodies;
    uint32_t last = 0;
};

// Never destroyed: the library's unload handler still uses it after the
// process's static objects are gone.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

// The threads of a body end before it goes, whoever lets go of it last.
void stopAndDelete(CVXBody* body) {
    body->stopAllThreads();
    delete body;
}

}  // namespace

uint32_t registerBody(std::unique_ptr<CVXBody> body) {
    // Should the reference count not be allocated, the deleter runs.
    BodyRef ref(body.release(), stopAndDelete);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    uint32_t handle = r.last;
    do {
        ++handle;
    } while (handle == 0 || r.bodies.count(handle) != 0);
    r.bodies.emplace(handle, std::move(ref));
    r.last = handle;
    return handle;
}

BodyRef findBody(uint32_t handle) {
    if (handle == 0) return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.bodies.find(handle);
    return it == r.bodies.end() ? nullptr : it->second;
}

BodyRef unregisterBody(uint32_t handle) {
    if (handle == 0) return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.bodies.find(handle);
    if (it == r.bodies.end()) return nullptr;
    BodyRef body = std::move(it->second);
    r.bodies.erase(it);
    return body;
}

}  // namespace vx
