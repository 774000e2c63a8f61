#include "calib/mapped_file.h"

#include "platform/folders.h"

namespace vx {

void CMappedFile::reset() { mapping_.unmap(); }

const std::byte* CMappedFile::mapReadOnly(const char* path) {
    mapping_.unmap();
    if (path == nullptr || *path == '\0') return nullptr;
    if (!mapping_.map(path)) {
        // Kits copied from other systems may change the letter case of names.
        // Only this rare path builds strings.
        const std::string written(path);
        const std::string resolved = resolveFileName(written);
        if (resolved == written || !mapping_.map(resolved)) return nullptr;
    }
    if (view() == nullptr) {  // an empty file has nothing to view
        mapping_.unmap();
        return nullptr;
    }
    return view();
}

int32_t CMappedFile::unmap() {
    mapping_.unmap();
    return 1;
}

}  // namespace vx
