#pragma once
// "Select Time" (dialog 136): the user picks a start and an end date, each
// optionally with a time of day; OK exports that range of the sample history
// to data/YYYYMMDD-HHMMSS.csv and the workbook beside it.
#include "resources/DialogBuilder.h"
#include "store/HistoryExport.h"

#include <QDialog>
#include <cstdint>
#include <functional>

class QCheckBox;
class QDateEdit;
class QTimeEdit;

namespace ambrevo {

class MessageSink;
class SampleStore;
class SheetAutomation;

class CTimeRangeDlg : public QDialog {
    Q_OBJECT
public:
    CTimeRangeDlg(SampleStore& store, SheetAutomation& automation, MessageSink& sink,
                  QWidget* parent = nullptr);

    QDateEdit* StartDate() const { return startDate; }
    QDateEdit* EndDate() const { return endDate; }
    QTimeEdit* StartTime() const { return startTime; }
    QTimeEdit* EndTime() const { return endTime; }
    QCheckBox* StartTimeUsed() const { return startTimeUsed; }
    QCheckBox* EndTimeUsed() const { return endTimeUsed; }
    const res::BuiltDialog& Ui() const { return ui; }

    // The two bounds the pickers give now (seconds since the epoch).
    int64_t StartBound() const;
    int64_t EndBound() const;
    // How the last OK ended.
    const ExportResult& LastResult() const { return lastResult; }

    // The clock that names the export file (tests fix it); default: time().
    std::function<int64_t()> now;

public slots:
    // The OK action: export, then close unless the CSV or the workbook failed.
    void accept() override;

private:
    void OnStartTimeUsed();
    void OnEndTimeUsed();

    SampleStore& store;
    SheetAutomation& automation;
    MessageSink& sink;
    res::BuiltDialog ui;
    QDateEdit* startDate = nullptr;
    QDateEdit* endDate = nullptr;
    QTimeEdit* startTime = nullptr;
    QTimeEdit* endTime = nullptr;
    QCheckBox* startTimeUsed = nullptr;
    QCheckBox* endTimeUsed = nullptr;
    ExportResult lastResult;
};

// "View History Data": runs the dialog modally over `parent`, with the
// workbook made by LibreOffice through ambrevo-xls where it is installed.
void ShowHistoryDialog(QWidget* parent, SampleStore& store, MessageSink& sink);

} // namespace ambrevo
