#include "calib/mapped_file.h"

#include <sys/mman.h>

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
#ifdef MADV_POPULATE_READ
    // Every loader reads the whole file once: fill the page tables in one go
    // instead of one fault at a time.  Only a hint; older kernels refuse it.
    ::madvise(const_cast<std::byte*>(view()), size(), MADV_POPULATE_READ);
#endif
    return view();
}

int32_t CMappedFile::unmap() {
    mapping_.unmap();
    return 1;
}

}  // namespace vx
