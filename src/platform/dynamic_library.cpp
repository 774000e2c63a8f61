/*
 * Wraps dlopen, dlsym and dlclose around one handle and keeps the loader's error text in
 * lastError_, so callers can report why open() or symbol() failed; the destructor closes the
 * handle.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace vx {

namespace {

std::string takeLoaderError(const char* fallback) {
    const char* text = dlerror();
    return text ? std::string(text) : std::string(fallback);
}

}  // namespace

DynamicLibrary::~DynamicLibrary() { close(); }

bool DynamicLibrary::open(const std::string& path) {
    // Any earlier handle is closed first; addresses taken from it may no longer be valid.
    close();
    lastError_.clear();
    dlerror();  // forget an older error of this thread
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        lastError_ = takeLoaderError("cannot load library");
        return false;
    }
    return true;
}

void* DynamicLibrary::symbol(const char* name) {
    if (!handle_) {
        lastError_ = "library not loaded";
        return nullptr;
    }
    if (!name) {
        lastError_ = "no symbol name";
        return nullptr;
    }
    // Clears any pending error so the dlerror() after dlsym reports only this lookup.
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        // A symbol may legitimately be null; only an error text means missing.
        const char* text = dlerror();
        lastError_ = text ? std::string(text) : std::string("symbol has a null address");
        return nullptr;
    }
    return address;
}

void DynamicLibrary::close() {
    if (handle_) {
        dlclose(handle_);
        // Nulling the handle makes repeated close() calls and the destructor harmless.
        handle_ = nullptr;
    }
}

bool DynamicLibrary::isOpen() const { return handle_ != nullptr; }

const std::string& DynamicLibrary::lastError() const { return lastError_; }

}  // namespace vx
