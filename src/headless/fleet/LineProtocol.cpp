/*
 * Builds one line-protocol record: the tag set, then a space before the first field and a comma
 * before each later one, then the timestamp.
 */
#include "headless/fleet/LineProtocol.h"

#include "core/reading/Reading.h"

namespace ambrevo::fleet {

std::string LineProtocolLine(const LiveSample& row, std::string_view device) {
    const Reading r = ReadingFromRow(row);
    std::string line = "ambrevo,device=";
    line += device;
    char sep = ' ';
    for (const FieldSpec& s : FieldTable()) {
        if (!r.Has(s.field))
            continue;
        line += sep;
        sep = ',';
        line += s.key;
        line += '=';
        line += ValueJson(r, s.field);
    }
    line += ' ';
    line += std::to_string(row.realTime);
    // The row's time is in whole seconds; nine zeros make nanoseconds, so realTime 12 is written
    // as 12000000000.
    line += "000000000\n";
    return line;
}

} // namespace ambrevo::fleet
