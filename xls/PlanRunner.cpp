/*
 * Turns a workbook plan into an .xls file by driving an office that is already connected. RunPlan
 * builds a SheetSession, which first closes any open document at the CSV or target path, then
 * loads the CSV into a visible Calc document and applies each plan step in order to its first
 * sheet. The session shares its desktop, document, model and sheet references across its methods,
 * so Open must run before any Apply. Plan problems throw PlanError and office calls throw UNO
 * exceptions; RunPlan turns either into a Status whose text names the stage last entered.
 * ParseCellName turns A1-style names into zero-based indices for the steps.
 */
#include "PlanRunner.h"

#include <com/sun/star/awt/FontWeight.hpp>
#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/i18n/NumberFormatIndex.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/sheet/XViewFreezable.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/table/CellHoriJustify.hpp>
#include <com/sun/star/table/CellVertJustify2.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/util/MalformedNumberFormatException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <osl/file.hxx>
#include <rtl/ustring.hxx>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <unistd.h>

using namespace css;

namespace ambrevo::xls {
namespace {

// A failure of our own (a value the plan asks for that has no equivalent).
// Every office call can throw its own exceptions, so ours travel the same way
// inside the sheet session and both become a Status in RunPlan, the one place
// that catches.
struct PlanError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every path and format code reaches the office as UTF-8 through U, and office messages come back
// through ToUtf8.
rtl::OUString U(const std::string& s) {
    return rtl::OStringToOUString(s.c_str(), RTL_TEXTENCODING_UTF8);
}
std::string ToUtf8(const rtl::OUString& s) {
    return rtl::OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr();
}

// A relative path is first joined to the current directory, so "out.xls" in /tmp becomes
// /tmp/out.xls before conversion. If getcwd fails, the path goes on unchanged, and a failed
// conversion becomes a PlanError.
rtl::OUString FileUrl(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            absolute = std::string(cwd) + "/" + path;
    }
    rtl::OUString url;
    if (osl::FileBase::getFileURLFromSystemPath(U(absolute), url) != osl::FileBase::E_None)
        throw PlanError("not a usable file path: " + path);
    return url;
}

// Builds one named argument for loading or storing a document.
beans::PropertyValue Prop(const char* name, const uno::Any& value) {
    beans::PropertyValue p;
    p.Name = rtl::OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

// The .xls row limit; Open compares it with the last used zero-based row.
constexpr sal_Int32 kXlsMaxRows = 65536;

// Formats are looked up and added in en-US, so codes are read the same way whatever the office's
// own locale is.
const lang::Locale kEnUs(rtl::OUString("en"), rtl::OUString("US"), rtl::OUString());

class SheetSession {
public:
    // The plan is held by reference, so it must outlive the session. RunPlan keeps both on its own
    // stack, which meets this.
    SheetSession(const uno::Reference<uno::XComponentContext>& ctx, const WorkbookPlan& p) : plan(p) {
        // Any exception thrown here reaches RunPlan while the stage still reads "connect to the
        // office desktop".
        desktop = frame::Desktop::create(ctx);
    }

    void CloseEarlierCopies() {
        // An earlier export of the same name that is still open holds the
        // file: the save would fail. Close it (it was saved when it was made).
        rtl::OUString csvUrl = FileUrl(plan.csvPath), xlsUrl = FileUrl(plan.xlsPath);
        // The desktop lists every open component. Models are matched by their exact URL, so both
        // plan paths go through FileUrl first and compare in the same form.
        uno::Reference<container::XEnumerationAccess> all = desktop->getComponents();
        if (!all.is())
            return;
        uno::Reference<container::XEnumeration> it = all->createEnumeration();
        // Matches are collected first and closed afterwards, so the enumeration is not changed
        // while it is being walked.
        std::vector<uno::Reference<util::XCloseable>> toClose;
        while (it.is() && it->hasMoreElements()) {
            uno::Reference<frame::XModel> model(it->nextElement(), uno::UNO_QUERY);
            if (model.is() && (model->getURL() == csvUrl || model->getURL() == xlsUrl))
                toClose.emplace_back(model, uno::UNO_QUERY);
        }
        for (auto& c : toClose)
            if (c.is())
                c->close(true);
    }

    void Open() {
        // Comma separated, double quotes, UTF-8, from line 1, column 1 as a
        // Y-M-D date, numbers read in en-US whatever the office's locale.
        const beans::PropertyValue argList[] = {
            Prop("FilterName", uno::Any(rtl::OUString("Text - txt - csv (StarCalc)"))),
            Prop("FilterOptions", uno::Any(rtl::OUString("44,34,76,1,1/5,1033,false,true"))),
            // A hidden document loses the frozen pane when saved as .xls.
            Prop("Hidden", uno::Any(false)),
        };
        uno::Sequence<beans::PropertyValue> args(argList, 3);
        uno::Reference<frame::XComponentLoader> loader(desktop, uno::UNO_QUERY_THROW);
        uno::Reference<lang::XComponent> component =
            loader->loadComponentFromURL(FileUrl(plan.csvPath), rtl::OUString("_blank"), 0, args);
        // UNO_QUERY leaves document empty when the loaded component is not a spreadsheet, and the
        // check below reports that case.
        document.set(component, uno::UNO_QUERY);
        if (!document.is())
            throw PlanError("the office could not open " + plan.csvPath + " as a spreadsheet");
        // All steps work on the first sheet. model is the same document seen as XModel;
        // FreezeBelow and Show need it to reach the view.
        uno::Reference<container::XIndexAccess> sheets(document->getSheets(), uno::UNO_QUERY_THROW);
        sheet.set(sheets->getByIndex(0), uno::UNO_QUERY_THROW);
        model.set(document, uno::UNO_QUERY_THROW);

        // An Excel 97-2003 sheet holds 65,536 rows; more would be cut off
        // silently when saving.
        uno::Reference<sheet::XSheetCellCursor> cursor = sheet->createCursor();
        // gotoEndOfUsedArea(false) collapses the cursor onto the last used cell, so EndRow is that
        // cell's zero-based row. For example, a CSV of 65,537 lines ends at row 65536, which is
        // refused, and the message counts 65537 lines.
        uno::Reference<sheet::XUsedAreaCursor>(cursor, uno::UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
        const sal_Int32 lastRow = uno::Reference<sheet::XCellRangeAddressable>(cursor, uno::UNO_QUERY_THROW)
                                      ->getRangeAddress()
                                      .EndRow;
        if (lastRow >= kXlsMaxRows)
            throw PlanError("the file has " + std::to_string(lastRow + 1) +
                            " lines; an .xls workbook holds at most " + std::to_string(kXlsMaxRows) +
                            " rows");

        // Column widths are stored in the .xls relative to the default font:
        // give the Default cell style Arial 10 (Liberation Sans where Arial is
        // absent) in every script so the widths come out as asked.
        uno::Reference<style::XStyleFamiliesSupplier> families(document, uno::UNO_QUERY_THROW);
        // The Default style is the base of every other cell style, so changing it sets the font
        // for the whole document.
        uno::Reference<container::XNameAccess> cellStyles(
            families->getStyleFamilies()->getByName(rtl::OUString("CellStyles")), uno::UNO_QUERY_THROW);
        uno::Reference<beans::XPropertySet> def(cellStyles->getByName(rtl::OUString("Default")),
                                                uno::UNO_QUERY_THROW);
        for (const char* name : {"CharFontName", "CharFontNameAsian", "CharFontNameComplex"})
            def->setPropertyValue(rtl::OUString::createFromAscii(name), uno::Any(rtl::OUString("Arial")));
        for (const char* name : {"CharHeight", "CharHeightAsian", "CharHeightComplex"})
            def->setPropertyValue(rtl::OUString::createFromAscii(name), uno::Any(10.0f));
    }

    // Runs one step on the sheet set up by Open. Each kind reads its own fields: cell1 and cell2
    // give the range, text holds a format code or a target path, and value and value2 hold
    // numbers.
    void Apply(const WorkbookStep& step) {
        using K = WorkbookStep::Kind;
        switch (step.kind) {
        case K::NumberFormat:
            // The whole block between the two corner cells gets the format.
            Props(Range(step))
                ->setPropertyValue(rtl::OUString("NumberFormat"), uno::Any(FormatKey(step.text)));
            break;
        case K::HeaderStyle: {
            auto props = Props(Range(step));
            for (const char* name : {"CharWeight", "CharWeightAsian", "CharWeightComplex"})
                props->setPropertyValue(rtl::OUString::createFromAscii(name),
                                        uno::Any(awt::FontWeight::BOLD));
            // value2 holds the vertical alignment and value the horizontal one, both as Excel
            // numbers. An unmapped number throws PlanError, and the properties already set stay in
            // place.
            props->setPropertyValue(rtl::OUString("VertJustify"), uno::Any(VerticalFromExcel(step.value2)));
            props->setPropertyValue(rtl::OUString("HoriJustify"), uno::Any(HorizontalFromExcel(step.value)));
            break;
        }
        case K::DateColumn: {
            // Only the first column of the named range is formatted, and then it is sized to fit
            // its content.
            auto column = Props(Column(step));
            column->setPropertyValue(rtl::OUString("NumberFormat"), uno::Any(FormatKey(step.text)));
            column->setPropertyValue(rtl::OUString("OptimalWidth"), uno::Any(true));
            break;
        }
        case K::ColumnWidth: {
            // Excel's width counts characters of the default font plus 5/7 of
            // one for the cell margins; one character of Arial 10 is 111.2 twips.
            double twips = (step.value + 5.0 / 7.0) * 111.2;
            sal_Int32 hundredthsMm = static_cast<sal_Int32>(std::lround(twips * 2540.0 / 1440.0));
            Props(Column(step))->setPropertyValue(rtl::OUString("Width"), uno::Any(hundredthsMm));
            break;
        }
        case K::RowHeightWrap: {
            auto row = Props(Row(step));
            // The height is given in points, at 72 points and 2540 hundredths of a millimetre per
            // inch. For example, 30 pt becomes 1058.
            sal_Int32 hundredthsMm = static_cast<sal_Int32>(std::lround(step.value * 2540.0 / 72.0));
            row->setPropertyValue(rtl::OUString("Height"), uno::Any(hundredthsMm));
            row->setPropertyValue(rtl::OUString("IsTextWrapped"), uno::Any(true));
            break;
        }
        case K::FreezeBelow: {
            // Freezing is a view operation, so a document without a controller cannot be frozen.
            uno::Reference<frame::XController> controller = model->getCurrentController();
            if (!controller.is())
                throw PlanError("the document has no view to freeze");
            uno::Reference<view::XSelectionSupplier> selection(controller, uno::UNO_QUERY_THROW);
            selection->select(uno::Any(Row(step)));
            int column = 0, row = 0;
            // Only the row of cell1 is used, and no columns are frozen. "A2" gives row 1, which
            // freezes the single top row.
            ParseCell(step.cell1, column, row);
            uno::Reference<sheet::XViewFreezable>(controller, uno::UNO_QUERY_THROW)->freezeAtPosition(0, row);
            break;
        }
        case K::SaveAs: {
            // Any value that does not round to 56 is refused. The document is then stored with the
            // Excel 97 filter at the path in step.text, replacing an existing file.
            if (std::lround(step.value) != 56)
                throw PlanError("unsupported workbook file format " +
                                std::to_string(std::lround(step.value)));
            const beans::PropertyValue argList[] = {
                Prop("FilterName", uno::Any(rtl::OUString("MS Excel 97"))),
                Prop("Overwrite", uno::Any(true)),
            };
            uno::Sequence<beans::PropertyValue> args(argList, 2);
            // After storeAsURL the document's URL is the .xls path. This is why a later run finds
            // it through xlsPath in CloseEarlierCopies.
            uno::Reference<frame::XStorable>(document, uno::UNO_QUERY_THROW)
                ->storeAsURL(FileUrl(step.text), args);
            break;
        }
        case K::Show: {
            uno::Reference<frame::XController> controller = model->getCurrentController();
            // Each lookup is checked, so a view without a frame or window makes Show do nothing
            // rather than fail.
            if (controller.is() && controller->getFrame().is()) {
                uno::Reference<awt::XWindow> window = controller->getFrame()->getContainerWindow();
                if (window.is())
                    window->setVisible(true);
                uno::Reference<awt::XTopWindow> top(window, uno::UNO_QUERY);
                if (top.is())
                    top->toFront();
            }
            break;
        }
        }
    }

private:
    // Turns an unparsable cell name into a PlanError that quotes it, so RunPlan reports it as bad
    // input.
    static void ParseCell(const std::string& name, int& column, int& row) {
        if (!ParseCellName(name, column, row))
            throw PlanError("not a cell name: \"" + name + "\"");
    }

    // A range from two corner names in either order ("B2" to "P1" is the
    // same block as "B1" to "P2"), as the original automation accepted it.
    uno::Reference<table::XCellRange> Range(const WorkbookStep& step) {
        // An empty cell2 means the single cell named by cell1. For example, cell1 "P2" with cell2
        // "B1" gives columns 1 to 15 and rows 0 to 1.
        int c1, r1, c2, r2;
        ParseCell(step.cell1, c1, r1);
        ParseCell(step.cell2.empty() ? step.cell1 : step.cell2, c2, r2);
        return sheet->getCellRangeByPosition(std::min(c1, c2), std::min(r1, r2), std::max(c1, c2),
                                             std::max(r1, r2));
    }
    // Returns the first column of the step's range as a property object that carries Width,
    // OptimalWidth and NumberFormat.
    uno::Reference<uno::XInterface> Column(const WorkbookStep& step) {
        uno::Reference<table::XColumnRowRange> range(Range(step), uno::UNO_QUERY_THROW);
        return uno::Reference<uno::XInterface>(range->getColumns()->getByIndex(0), uno::UNO_QUERY_THROW);
    }
    // Returns the first row of the range. RowHeightWrap sets its properties, and FreezeBelow
    // passes it to the selection.
    uno::Reference<uno::XInterface> Row(const WorkbookStep& step) {
        uno::Reference<table::XColumnRowRange> range(Range(step), uno::UNO_QUERY_THROW);
        return uno::Reference<uno::XInterface>(range->getRows()->getByIndex(0), uno::UNO_QUERY_THROW);
    }
    static uno::Reference<beans::XPropertySet> Props(const uno::Reference<uno::XInterface>& x) {
        return uno::Reference<beans::XPropertySet>(x, uno::UNO_QUERY_THROW);
    }

    // "0.00" is handled apart. Any other code is looked up in upper case first and then as
    // written, where queryKey's -1 means not found. If both fail, the upper-case form is added.
    // For example, "yyyy-mm-dd" is looked up as "YYYY-MM-DD" and then as "yyyy-mm-dd".
    sal_Int32 FormatKey(const std::string& code) {
        uno::Reference<util::XNumberFormatsSupplier> supplier(document, uno::UNO_QUERY_THROW);
        uno::Reference<util::XNumberFormats> formats = supplier->getNumberFormats();
        // The built-in two-decimal format: a "0.00" code string would be read
        // in the office's locale, where the decimal separator may be a comma.
        if (code == "0.00") {
            uno::Reference<util::XNumberFormatTypes> types(formats, uno::UNO_QUERY_THROW);
            return types->getFormatIndex(i18n::NumberFormatIndex::NUMBER_DEC2, kEnUs);
        }
        // Other codes are Excel-style; Calc reads the same codes in en-US with
        // its keywords in capitals.
        std::string upper = code;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        for (const std::string& candidate : {upper, code}) {
            sal_Int32 key = formats->queryKey(U(candidate), kEnUs, false);
            if (key != -1)
                return key;
        }
        try {
            return formats->addNew(U(upper), kEnUs);
        } catch (const util::MalformedNumberFormatException&) {
            throw PlanError("the office does not accept the number format \"" + code + "\"");
        }
    }

    // The number is rounded first, and both the small codes 1–7 and the negative constants are
    // accepted. For example, 2 and -4131 both give left. Any other number throws a PlanError that
    // names it.
    static table::CellHoriJustify HorizontalFromExcel(double v) {
        switch (std::lround(v)) {
        case 1:
            return table::CellHoriJustify_STANDARD;
        case 2:
        case -4131:
            return table::CellHoriJustify_LEFT;
        case 3:
        case -4108:
            return table::CellHoriJustify_CENTER;
        case 4:
        case -4152:
            return table::CellHoriJustify_RIGHT;
        case 5:
            return table::CellHoriJustify_REPEAT;
        case 6:
        case 7:
        case -4130:
            return table::CellHoriJustify_BLOCK;
        default:
            throw PlanError("unknown horizontal alignment " + std::to_string(std::lround(v)));
        }
    }
    // Returns the integer constant that the VertJustify property takes. -4108 means centre here as
    // it does in the horizontal mapping.
    static sal_Int32 VerticalFromExcel(double v) {
        switch (std::lround(v)) {
        case 1:
        case -4160:
            return table::CellVertJustify2::TOP;
        case 2:
        case -4108:
            return table::CellVertJustify2::CENTER;
        case 3:
        case -4107:
            return table::CellVertJustify2::BOTTOM;
        case 4:
        case 5:
        case -4130:
        case -4117:
            return table::CellVertJustify2::BLOCK;
        default:
            throw PlanError("unknown vertical alignment " + std::to_string(std::lround(v)));
        }
    }

    // Document, model and sheet stay empty until Open succeeds.
    const WorkbookPlan& plan;
    uno::Reference<frame::XDesktop2> desktop;
    uno::Reference<sheet::XSpreadsheetDocument> document;
    uno::Reference<frame::XModel> model;
    uno::Reference<sheet::XSpreadsheet> sheet;
};

// Gives the stage names that RunPlan puts before an error message. The fallback covers a value
// outside the listed kinds.
const char* StepName(WorkbookStep::Kind k) {
    using K = WorkbookStep::Kind;
    switch (k) {
    case K::NumberFormat:
        return "number format";
    case K::HeaderStyle:
        return "header style";
    case K::DateColumn:
        return "date column";
    case K::ColumnWidth:
        return "column width";
    case K::RowHeightWrap:
        return "header row height";
    case K::FreezeBelow:
        return "frozen header";
    case K::SaveAs:
        return "save as .xls";
    case K::Show:
        return "show";
    }
    return "step";
}

} // namespace

// Letters count in base 26 with A = 1, and digits follow. For example, "AB12" gives 28 and 12,
// which become column 27 and row 11. The name is refused when it has no letters, no digits, a
// non-digit after the digits, a column over 16384, or a row of 0 or over 1048576.
bool ParseCellName(const std::string& name, int& column, int& row) {
    size_t i = 0;
    long col = 0;
    while (i < name.size() && std::isalpha(static_cast<unsigned char>(name[i]))) {
        col = col * 26 + (std::toupper(static_cast<unsigned char>(name[i])) - 'A' + 1);
        if (col > 16384)
            return false;
        ++i;
    }
    if (i == 0 || i == name.size())
        return false;
    long r = 0;
    for (; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
        r = r * 10 + (name[i] - '0');
        if (r > 1048576)
            return false;
    }
    if (r < 1)
        return false;
    column = static_cast<int>(col - 1);
    row = static_cast<int>(r - 1);
    return true;
}

// stage is updated before each call, so a caught exception names the step that was running.
// PlanError becomes BadInput and a UNO exception becomes Refused; an empty office message is
// replaced with a generic one.
Status RunPlan(const uno::Reference<uno::XComponentContext>& office, const WorkbookPlan& plan) {
    const char* stage = "connect to the office desktop";
    try {
        SheetSession session(office, plan);
        stage = "close an earlier copy of the workbook";
        session.CloseEarlierCopies();
        stage = "open the CSV file";
        session.Open();
        for (const WorkbookStep& step : plan.steps) {
            stage = StepName(step.kind);
            session.Apply(step);
        }
        return {};
    } catch (const PlanError& e) {
        return Error{.code = ErrorCode::BadInput,
                     .systemCode = 0,
                     .userText = std::string(stage) + ": " + e.what(),
                     .detail = "workbook plan"};
    } catch (const uno::Exception& e) {
        std::string msg = ToUtf8(e.Message);
        return Error{.code = ErrorCode::Refused,
                     .systemCode = 0,
                     .userText = std::string(stage) + ": " +
                                 (msg.empty() ? std::string("the office reported an error") : msg),
                     .detail = "office call"};
    }
}

void TerminateOffice(const uno::Reference<uno::XComponentContext>& office) {
    try {
        // The call asks the office to quit. The connection is expected to drop during the call, so
        // a UNO exception here counts as the normal end.
        frame::Desktop::create(office)->terminate();
    } catch (const uno::Exception&) {
        // The bridge drops while the office quits; that is the expected end.
    }
}

} // namespace ambrevo::xls
