#pragma once
#include "core/common/Result.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ambrevo {

// A small INI reader/writer for the program's settings files. It keeps the
// order of sections and keys and any comment lines, so a file edited by hand
// (or written by Qt's QSettings in INI format) survives a read-modify-write.
// Keys that belong to no section are read as section "General", which is
// where QSettings keeps its top-level keys.
class IniFile {
public:
    // Reads the file; a missing (ErrorCode::NotFound) or unreadable (Io) file
    // gives an empty document and the error.
    Status Load(const std::string& path);
    // For a read-modify-write: a missing file is an empty document, and so is
    // an unreadable one, which is logged.
    void LoadOrEmpty(const std::string& path);
    // Writes the whole document to a temporary file beside `path` and renames it
    // over, creating the parent folders.
    Status Save(const std::string& path) const;
    // Load, `change`, Save, holding an exclusive lock on "<path>.lock" throughout. Two programs that
    // update the same file at once (simulators started together with --map, the desktop program
    // remembering its port) would otherwise each write back what they read and lose the other's key;
    // the lock is on a file of its own because Save replaces the settings file with another one.
    static Status Update(const std::string& path, const std::function<void(IniFile&)>& change);

    void Parse(const std::string& text);
    // The document as a file. Parse(Text()) gives back every section's entries, whatever bytes a value
    // holds: a value is quoted and escaped where written bare it would read back otherwise. Keys and
    // section names are written as they are; they come from a file read by Parse or are the program's own.
    std::string Text() const;

    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);
    bool Remove(const std::string& section, const std::string& key);
    // The names of the sections in file order, "General" first.
    std::vector<std::string> Sections() const;
    // The key/value pairs of one section in file order (empty if absent).
    std::vector<std::pair<std::string, std::string>> Entries(const std::string& section) const;

private:
    struct Line {
        std::string key; // empty for a comment or blank line
        std::string value;
        std::string raw; // the original text of comment/blank lines
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
    };
    Section* Find(const std::string& name);
    const Section* Find(const std::string& name) const;
    std::vector<Section> sections_;
};

// $XDG_CONFIG_HOME/ambrevo/ambrevo.conf (or ~/.config/ambrevo/ambrevo.conf),
// the user settings file holding the remembered port, [Ports] and [ComDb].
std::string UserSettingsPath();
// The machine-wide settings file: ambrevo/ambrevo.conf in the first folder of
// $XDG_CONFIG_DIRS, /etc/xdg when unset; `root` prefixes it for tests.
std::string SystemSettingsPath(const std::string& root = "");

} // namespace ambrevo
