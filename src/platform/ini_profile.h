#pragma once

#include <cstdint>
#include <string>

namespace vx {

// The application profile: a text file of "[SECTION]" lines and
// "entry=value" lines.
//
// Section and entry names compare without regard to ASCII letter case;
// spaces around names and values are ignored; lines starting with ';' or '#'
// are comments.  A rewrite keeps every line it does not change (comments,
// unknown sections, lines it cannot read) and is atomic: the new text goes to
// a temporary file in the same folder, is flushed to disk and then renamed
// over the old file.  The parent folder is created when missing.  The file is
// read anew on every call; writes from several threads of this process are
// serialised, writes from other processes may be lost in between.
class IniProfile {
public:
    explicit IniProfile(std::string path);

    // The value of the first matching entry, or def when there is none.
    std::string getString(const std::string& section, const std::string& entry,
                          const std::string& def = "") const;
    // false when the names or the value cannot be stored (empty entry name,
    // '=' in the entry name, ']' in the section name, line breaks anywhere)
    // or the file cannot be written.
    bool writeString(const std::string& section, const std::string& entry,
                     const std::string& value);

    // The leading decimal integer of the value (optional sign, clamped to the
    // int32_t range); def when the entry is missing or has no digits.
    int32_t getInt(const std::string& section, const std::string& entry, int32_t def) const;
    bool writeInt(const std::string& section, const std::string& entry, int32_t value);

    const std::string& path() const;

private:
    std::string path_;
};

// VX_PROFILE when set, else $XDG_CONFIG_HOME/vxbody/profile.ini, else
// <home>/.config/vxbody/profile.ini; empty when no home folder is known.
std::string defaultProfilePath();

}  // namespace vx
