#pragma once

#include <string>

namespace vx {

// A shared library loaded at run time (dlopen with RTLD_NOW | RTLD_LOCAL).
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    // Closes what was open, then loads path (a bare name goes through the
    // normal library search).  On failure lastError() holds the loader's text.
    bool open(const std::string& path);
    // The address of name, or nullptr (lastError() then says why).
    void* symbol(const char* name);
    void close();
    bool isOpen() const;
    const std::string& lastError() const;

private:
    void* handle_ = nullptr;
    std::string lastError_;
};

}  // namespace vx
