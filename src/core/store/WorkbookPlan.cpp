/*
 * Turns the export's settings into a fixed list of sheet steps, and moves that list to and from a
 * line-based text form. BuildWorkbookPlan resolves the CSV path against the working directory,
 * derives the workbook path from it and appends the steps in a set order. SerializeWorkbookPlan
 * writes the plan as tab-separated lines, and ParseWorkbookPlan reads that text back line by line,
 * checking the header, field counts, escapes and numbers. Both directions share the kind table and
 * the escape and number helpers, so a serialized plan reads back to an equal plan when each of its
 * kinds is in the table.
 */
#include "core/store/WorkbookPlan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace ambrevo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMagic = "ambrevo-workbook-plan 1";

struct KindName {
    WorkbookStep::Kind kind;
    const char* name;
};
// Both lookups search this table in order; a kind missing from it is written as "?", which
// NameToKind never accepts.
constexpr std::array<KindName, 8> kKindNames{{
    {WorkbookStep::Kind::NumberFormat, "NumberFormat"},
    {WorkbookStep::Kind::HeaderStyle, "HeaderStyle"},
    {WorkbookStep::Kind::DateColumn, "DateColumn"},
    {WorkbookStep::Kind::ColumnWidth, "ColumnWidth"},
    {WorkbookStep::Kind::RowHeightWrap, "RowHeightWrap"},
    {WorkbookStep::Kind::FreezeBelow, "FreezeBelow"},
    {WorkbookStep::Kind::SaveAs, "SaveAs"},
    {WorkbookStep::Kind::Show, "Show"},
}};

const char* KindToName(WorkbookStep::Kind kind) {
    for (const auto& k : kKindNames)
        if (k.kind == kind)
            return k.name;
    return "?";
}

bool NameToKind(const std::string& name, WorkbookStep::Kind& kind) {
    for (const auto& k : kKindNames)
        if (name == k.name) {
            kind = k.kind;
            return true;
        }
    return false;
}

// Only these four characters are rewritten, so an escaped field never holds a raw tab or line
// break and cannot move the field or line boundaries that SplitTabs and getline rely on.
std::string Escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool Unescape(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // A lone backslash at the end of the text has nothing to escape, so the whole field is
        // refused.
        if (++i == s.size())
            return false;
        switch (s[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        // Any other escape, such as "\x", is refused rather than kept literally, so a damaged
        // field fails instead of reading back as different text.
        default:
            return false;
        }
    }
    return true;
}

// Shortest text that reads back to the same double, independent of the locale.
std::string NumberText(double v) {
    // Shortest round-trip form never comes near 64 characters for any double.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

bool ParseNumber(const std::string& s, double& v) {
    if (s.empty())
        return false;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must use up the whole field, so "8.63x" or "8.63 " is refused even though a
    // prefix of it parses.
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// Always returns at least one field: an empty line gives {""}, and "a\t" gives {"a", ""}, so the
// caller may read f[0] without a size check.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

Error Fail(int lineNo, const std::string& what) {
    return Error{.code = ErrorCode::BadInput,
                 .systemCode = 0,
                 .userText = "line " + std::to_string(lineNo) + ": " + what,
                 .detail = "workbook plan"};
}

// Sheet widths of columns B to P in character units: power columns wider, the
// rotor speed widest, the three energies narrow.
constexpr std::array<double, 15> kColumnWidths{8.63, 8.63, 9.38, 8.63, 8.63, 9.38, 8.63, 8.63,
                                               9.38, 11.5, 8.63, 9.38, 7.5,  7.5,  7.5};

} // namespace

WorkbookPlan BuildWorkbookPlan(const std::string& workingDir, const std::string& csvPath, int rowCounter) {
    using K = WorkbookStep::Kind;
    std::string rel = csvPath;
    // On POSIX a backslash is an ordinary file name character, not a separator.
    std::replace(rel.begin(), rel.end(), '\\',
                 '/'); // ".\\data\\x.csv" is a relative path with old separators
    fs::path csv(rel);
    if (csv.is_relative())
        csv = fs::path(workingDir) / csv;
    // Example: workingDir "/home/u" with ".\\data\\x.csv" becomes "./data/x.csv", then
    // "/home/u/./data/x.csv", normalized to "/home/u/data/x.csv"; the workbook path is then
    // "/home/u/data/x.xls".
    csv = csv.lexically_normal();
    fs::path xls = csv;
    // replace_extension swaps ".csv" for ".xls", or appends ".xls" when the name has no extension.
    xls.replace_extension(".xls");

    WorkbookPlan plan;
    plan.csvPath = csv.string();
    plan.xlsPath = xls.string();
    auto& s = plan.steps;
    // Columns B..P of every data row; with no data row this is B2:P1.
    s.push_back({K::NumberFormat, "B2", std::string("P").append(std::to_string(rowCounter)), "0.00", 0, 0});
    // Header: bold, centred horizontally (3) and vertically (2).
    s.push_back({K::HeaderStyle, "A1", "P1", "", 3, 2});
    s.push_back({K::DateColumn, "A2", "A2", "yyyy-mm-dd hh:mm:ss", 0, 0});
    for (size_t i = 0; i < kColumnWidths.size(); ++i) {
        // Letters run from 'B' + 0 = B to 'B' + 14 = P, one per entry of kColumnWidths.
        const std::string cell = std::string(1, char('B' + i)) + "1";
        s.push_back({K::ColumnWidth, cell, cell, "", kColumnWidths[i], 0});
    }
    s.push_back({K::RowHeightWrap, "A1", "A1", "", 57.75, 0}); // row 1, the header
    s.push_back({K::FreezeBelow, "A2", "A2", "", 0, 0});       // row 1 stays in view
    s.push_back({K::SaveAs, "", "", plan.xlsPath, 56, 0});     // Excel 97-2003 workbook
    s.push_back({K::Show, "", "", "", 0, 0});
    return plan;
}

std::string SerializeWorkbookPlan(const WorkbookPlan& plan) {
    std::string out = std::string(kMagic) + "\n";
    out.append("csv\t").append(Escape(plan.csvPath)).append("\n");
    out.append("xls\t").append(Escape(plan.xlsPath)).append("\n");
    for (const auto& st : plan.steps) {
        out += "step\t";
        out += KindToName(st.kind);
        // Three escaped text fields and two numbers follow "step" and the kind name, giving the
        // seven fields ParseWorkbookPlan requires.
        for (const std::string& field : {Escape(st.cell1), Escape(st.cell2), Escape(st.text),
                                         NumberText(st.value), NumberText(st.value2)}) {
            out += '\t';
            out += field;
        }
        out += '\n';
    }
    out += "end\n";
    return out;
}

Result<WorkbookPlan> ParseWorkbookPlan(const std::string& text) {
    WorkbookPlan result;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    bool haveCsv = false, haveXls = false, ended = false;
    // getline yields no empty line after a final "\n", so "end\n" closes the plan, while "end\n\n"
    // fails as text after "end".
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') // tolerate a file saved with CR LF
            line.pop_back();
        // This check comes before any parsing, so any line at all after "end", even an empty one,
        // is refused.
        if (ended)
            return Fail(lineNo, "text after \"end\"");
        if (lineNo == 1) {
            if (line != kMagic)
                return Fail(lineNo, std::string("expected \"") + kMagic + "\"");
            continue;
        }
        // Apart from the first, lines may come in any order; steps keep the order they are read
        // in, and a step may come before the csv and xls lines.
        const auto f = SplitTabs(line);
        if (f[0] == "csv" || f[0] == "xls") {
            if (f.size() != 2)
                return Fail(lineNo, "expected 2 fields");
            // One branch serves both path lines: the reference picks which seen-flag to test and
            // set, so a second csv or xls line is refused.
            bool& seen = f[0] == "csv" ? haveCsv : haveXls;
            if (seen)
                return Fail(lineNo, "repeated " + f[0] + " line");
            seen = true;
            if (!Unescape(f[1], f[0] == "csv" ? result.csvPath : result.xlsPath))
                return Fail(lineNo, "bad escape");
        } else if (f[0] == "step") {
            if (f.size() != 7)
                return Fail(lineNo, "expected 7 fields");
            WorkbookStep st;
            if (!NameToKind(f[1], st.kind))
                return Fail(lineNo, "unknown step \"" + f[1] + "\"");
            if (!Unescape(f[2], st.cell1) || !Unescape(f[3], st.cell2) || !Unescape(f[4], st.text))
                return Fail(lineNo, "bad escape");
            if (!ParseNumber(f[5], st.value) || !ParseNumber(f[6], st.value2))
                return Fail(lineNo, "bad number");
            result.steps.push_back(std::move(st));
        } else if (f[0] == "end" && f.size() == 1) {
            ended = true;
        } else {
            // An empty line in the body ends up here, as unknown line "".
            return Fail(lineNo, "unknown line \"" + f[0] + "\"");
        }
    }
    if (lineNo == 0)
        return Fail(1, "empty plan");
    // The check happens after the last line, so the error names the last line's number rather than
    // a line of its own.
    if (!haveCsv || !haveXls)
        return Fail(lineNo, "missing csv or xls line");
    if (!ended)
        return Fail(lineNo, "missing \"end\" (truncated plan)");
    return result;
}

} // namespace ambrevo
