#include "core/common/IniFile.h"

#include "core/common/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace ambrevo {
namespace {

constexpr const char* kGeneral = "General";

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && Blank(s[b]))
        ++b;
    while (e > b && Blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// QSettings puts a value in double quotes when it has leading or trailing
// blanks or special characters; the quotes are not part of the value. Inside
// them a backslash takes the next character as it is, except \n, \r and \t,
// which stand for the line break, carriage return and tab a line cannot hold
// (QSettings reads them the same way).
std::string Unquote(const std::string& v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        for (size_t i = 1; i + 1 < v.size(); ++i) {
            if (v[i] == '\\' && i + 2 < v.size()) {
                ++i;
                out += v[i] == 'n' ? '\n' : v[i] == 'r' ? '\r' : v[i] == 't' ? '\t' : v[i];
                continue;
            }
            out += v[i];
        }
        return out;
    }
    return v;
}

// A value is written bare only when Parse gives it back unchanged: nothing
// that Trim strips at its ends, no quote at its start, no control character
// (a line break would end the line), no ']' at its end (a key starting with
// '[' would make the line a section header), and none of the characters
// QSettings reads specially (';' '#' start comments, ',' makes a list).
std::string Quote(const std::string& v) {
    bool plain = v.empty() || (!Blank(v.front()) && !Blank(v.back()) && v.front() != '"' && v.back() != ']');
    for (char c : v)
        if (c == ';' || c == '#' || c == '\\' || c == ',' || static_cast<unsigned char>(c) < 0x20)
            plain = false;
    if (plain)
        return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

Status IniFile::Load(const std::string& path) {
    sections_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        return Error{.code = err == ENOENT ? ErrorCode::NotFound : ErrorCode::Io,
                     .systemCode = err,
                     .userText = "cannot read " + path + ": " + std::strerror(err),
                     .detail = "settings file"};
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    Parse(ss.str());
    return {};
}

void IniFile::LoadOrEmpty(const std::string& path) {
    if (Status loaded = Load(path); !loaded && loaded.error().code != ErrorCode::NotFound)
        LogError(logcat::kLink, LogLevel::Warning, loaded.error()); // the settings files hold the ports
}

void IniFile::Parse(const std::string& text) {
    sections_.clear();
    sections_.push_back({kGeneral, {}});
    Section* current = &sections_.back();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (!t.empty() && t.front() == '[' && t.back() == ']') {
            const std::string name = Trim(t.substr(1, t.size() - 2));
            Section* existing = Find(name);
            if (!existing) {
                sections_.push_back({name, {}});
                existing = &sections_.back();
            }
            current = existing;
            continue;
        }
        const size_t eq = t.find('=');
        if (t.empty() || t.front() == ';' || t.front() == '#' || eq == std::string::npos || eq == 0) {
            current->lines.push_back({"", "", line});
            continue;
        }
        current->lines.push_back({Trim(t.substr(0, eq)), Unquote(Trim(t.substr(eq + 1))), ""});
    }
}

std::string IniFile::Text() const {
    std::string out;
    for (const Section& s : sections_) {
        bool hasEntries = false;
        for (const Line& l : s.lines)
            hasEntries = hasEntries || !l.key.empty() || !Trim(l.raw).empty();
        if (!hasEntries)
            continue;
        out += "[" + s.name + "]\n";
        for (const Line& l : s.lines)
            out += l.key.empty() ? l.raw + "\n" : l.key + "=" + Quote(l.value) + "\n";
    }
    return out;
}

Status IniFile::Save(const std::string& path) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(path);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    // A temporary file and a rename, so a crash or a full disk never leaves
    // half a settings file behind.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    auto failed = [&](const char* step) -> Status {
        const int err = errno;
        fs::remove(tmp, ec);
        return Error{.code = ErrorCode::Io,
                     .systemCode = err,
                     .userText = "cannot write " + path + ": " + std::strerror(err),
                     .detail = step};
    };
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return failed("creating the temporary file");
        out << Text();
        out.flush();
        if (!out) {
            out.close();
            return failed("writing the temporary file");
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0)
        return failed("renaming the temporary file over it");
    return {};
}

Status IniFile::Update(const std::string& path, const std::function<void(IniFile&)>& change) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(path);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    const std::string lockPath = path + ".lock";
    // Without a lock file (a folder that cannot be written) Save fails on its own and says why.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) {
        while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    IniFile ini;
    ini.LoadOrEmpty(path);
    change(ini);
    Status saved = ini.Save(path);
    if (lock >= 0)
        ::close(lock); // lets the lock go
    return saved;
}

IniFile::Section* IniFile::Find(const std::string& name) {
    for (Section& s : sections_)
        if (s.name == name)
            return &s;
    return nullptr;
}

const IniFile::Section* IniFile::Find(const std::string& name) const {
    for (const Section& s : sections_)
        if (s.name == name)
            return &s;
    return nullptr;
}

std::optional<std::string> IniFile::Get(const std::string& section, const std::string& key) const {
    if (const Section* s = Find(section))
        for (const Line& l : s->lines)
            if (!l.key.empty() && l.key == key)
                return l.value;
    return std::nullopt;
}

void IniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
    Section* s = Find(section);
    if (!s) {
        sections_.push_back({section, {}});
        s = &sections_.back();
    }
    for (Line& l : s->lines)
        if (!l.key.empty() && l.key == key) {
            l.value = value;
            return;
        }
    s->lines.push_back({key, value, ""});
}

bool IniFile::Remove(const std::string& section, const std::string& key) {
    if (Section* s = Find(section))
        for (auto it = s->lines.begin(); it != s->lines.end(); ++it)
            if (!it->key.empty() && it->key == key) {
                s->lines.erase(it);
                return true;
            }
    return false;
}

std::vector<std::string> IniFile::Sections() const {
    std::vector<std::string> names;
    for (const Section& s : sections_)
        names.push_back(s.name);
    return names;
}

std::vector<std::pair<std::string, std::string>> IniFile::Entries(const std::string& section) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (const Section* s = Find(section))
        for (const Line& l : s->lines)
            if (!l.key.empty())
                out.emplace_back(l.key, l.value);
    return out;
}

std::string UserSettingsPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = ".config";
    return base + "/ambrevo/ambrevo.conf";
}

std::string SystemSettingsPath(const std::string& root) {
    std::string dir = "/etc/xdg";
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs && *dirs == '/') {
        std::string first(dirs);
        first = first.substr(0, first.find(':'));
        if (!first.empty())
            dir = first;
    }
    return root + dir + "/ambrevo/ambrevo.conf";
}

} // namespace ambrevo
