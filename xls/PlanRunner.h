#pragma once
#include "core/common/Result.h"
#include "core/store/WorkbookPlan.h"

#include <com/sun/star/uno/XComponentContext.hpp>

#include <string>

namespace ambrevo::xls {

// Carries out a workbook plan in a connected office: opens the CSV in Calc,
// applies every step in order, saves and shows the workbook. A failed call
// gives an error whose userText names the step and the office's message.
Status RunPlan(const css::uno::Reference<css::uno::XComponentContext>& office, const WorkbookPlan& plan);

// Asks a connected office to quit (used by tests and measurements to end the
// private office they started).
void TerminateOffice(const css::uno::Reference<css::uno::XComponentContext>& office);

// "B2" -> column 1, row 1 (both from 0). False for anything that is not a cell name.
bool ParseCellName(const std::string& name, int& column, int& row);

} // namespace ambrevo::xls
