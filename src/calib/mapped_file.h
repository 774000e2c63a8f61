// Read-only mapping of one calibration file, with bounds-checked typed views.
//
// The calibration files are headerless little-endian arrays.  A loader maps
// the file, asks for a view of exactly the elements it reads, and gets an
// empty view when the file is shorter than that: a short file is handled like
// a file that cannot be opened, and nothing is ever read past its end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "platform/mapped_file.h"

namespace vx {

static_assert(std::endian::native == std::endian::little,
              "calibration files are little-endian and are read in place");

class CMappedFile {
public:
    CMappedFile() = default;
    ~CMappedFile() = default;  // the mapping releases itself
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    // Forgets the file: anything mapped is released, the view becomes null.
    void reset();
    // Maps the whole file read-only and returns its first byte, or null when
    // it cannot be opened or mapped, is not a regular file or is empty.  A
    // name missing as written is looked for once more ignoring letter case in
    // the same folder (exactly one match).  A previous mapping is dropped.
    const std::byte* mapReadOnly(const char* path);
    const std::byte* mapReadOnly(const std::string& path) { return mapReadOnly(path.c_str()); }
    // Releases the view; always 1.
    int32_t unmap();

    const std::byte* view() const { return mapping_.isMapped() ? mapping_.data() : nullptr; }
    std::size_t size() const { return mapping_.isMapped() ? mapping_.size() : 0; }
    bool isMapped() const { return view() != nullptr; }

    // count elements of T starting byteOffset bytes into the file, or an
    // empty span when the file is not mapped or does not hold them all (or
    // the offset is not aligned for T).
    template <class T>
    std::span<const T> array(std::size_t count, std::size_t byteOffset = 0) const {
        static_assert(std::is_arithmetic_v<T>);
        const std::byte* base = view();
        if (base == nullptr || count == 0) return {};
        const std::size_t total = size();
        if (byteOffset > total || byteOffset % alignof(T) != 0) return {};
        if ((total - byteOffset) / sizeof(T) < count) return {};
        return {reinterpret_cast<const T*>(base + byteOffset), count};
    }

private:
    ReadOnlyMapping mapping_;
};

// The folder of a path ("." for a bare name) and its last part.
std::string folderOf(const std::string& path);
std::string fileNameOf(const std::string& path);

// What is wrong with a calibration file that should hold bytesWanted bytes:
// empty when it does, else a sentence naming the file, the folder it was
// looked for in and the fault (missing, unreadable, too short with the size
// found and expected).
std::string describeFileProblem(const char* path, std::size_t bytesWanted);
// True when describeFileProblem finds nothing wrong; builds no string for a
// file found as written.
bool fileHoldsBytes(const char* path, std::size_t bytesWanted);

// The last calibration file this thread could not use (empty for none).
// Loaders note every refused file; the body reads the note when it reports a
// failed measurement.
void noteFileProblem(const char* path, std::size_t bytesWanted);
const std::string& lastFileProblem();
void clearFileProblem();

// Maps path and returns a view of count elements of T (from byteOffset), or
// an empty span when the file cannot be mapped or is too short.
template <class T>
std::span<const T> mapArray(CMappedFile& file, const char* path, std::size_t count,
                            std::size_t byteOffset = 0) {
    if (file.mapReadOnly(path) == nullptr) {
        noteFileProblem(path, byteOffset + count * sizeof(T));
        return {};
    }
    std::span<const T> view = file.array<T>(count, byteOffset);
    if (view.empty()) {
        file.unmap();
        noteFileProblem(path, byteOffset + count * sizeof(T));
    }
    return view;
}

}  // namespace vx
