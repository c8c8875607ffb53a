// Any settings file: rewriting it keeps every entry of every section (a section without entries is left
// out) (the file is rewritten whenever a
// new adapter is listed), a second rewrite changes nothing, and any value the program stores reads back
// as it was stored.
#include "FuzzSupport.h"

#include "core/common/IniFile.h"

using namespace ambrevo;
using fuzz::Check;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

std::vector<std::pair<std::string, Entries>> All(const IniFile& ini) {
    std::vector<std::pair<std::string, Entries>> all;
    for (const std::string& name : ini.Sections())
        if (Entries entries = ini.Entries(name); !entries.empty())
            all.emplace_back(name, std::move(entries));
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzz::Text(data, size));
    IniFile first;
    first.Parse(text);
    const std::string written = first.Text();
    IniFile second;
    second.Parse(written);
    Check(All(second) == All(first));
    Check(second.Text() == written);

    // The input's first line as a value the program stores beside what the file holds.
    const std::string value = text.substr(0, text.find('\n'));
    first.Set("ComDb", "usb-0403_6001-A1-if00", value);
    first.Set("Ports", "COM7", value);
    IniFile third;
    third.Parse(first.Text());
    Check(third.Get("ComDb", "usb-0403_6001-A1-if00") == value);
    Check(third.Get("Ports", "COM7") == first.Get("Ports", "COM7"));
    Check(All(third) == All(first));
    return 0;
}
