#pragma once
// "Select Time" (dialog 136): the user picks a start and an end date, each
// optionally with a time of day; OK exports that range of the sample history
// to data/YYYYMMDD-HHMMSS.csv and the workbook beside it. The export runs on
// a thread of its own behind a progress window with a Cancel button; the
// dialog closes when it ends, or stays open when it failed or was cancelled.
#include "resources/DialogBuilder.h"
#include "store/HistoryExport.h"
#include "store/QtHistoryExportJob.h"

#include <QDialog>
#include <cstdint>
#include <functional>

class QCheckBox;
class QDateEdit;
class QProgressBar;
class QProgressDialog;
class QTimeEdit;

namespace ambrevo {

class MessageSink;
class SheetAutomation;

class CTimeRangeDlg : public QDialog {
    Q_OBJECT
public:
    // dbPath: the sample database the export reads (over its own connection).
    CTimeRangeDlg(std::string dbPath, SheetAutomation& automation, MessageSink& sink,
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
    // How the last export ended.
    const ExportResult& LastResult() const { return lastResult; }
    bool Exporting() const { return job.Running(); }
    // The progress window of the running export (hidden between exports).
    QProgressDialog* Progress() const { return progress; }

    // The clock that names the export file (tests fix it); default: time().
    std::function<int64_t()> now;
    // How long the export waits for a lock held by another connection.
    int busyTimeoutMs = ExportOptions{}.busyTimeoutMs;

public slots:
    // The OK action: starts the export; when it ends the dialog closes unless
    // it failed on the CSV, the database or the workbook, or was cancelled.
    void accept() override;
    // CANCEL, Esc and the close box: while an export runs they stop it.
    void reject() override;

private:
    void OnStartTimeUsed();
    void OnEndTimeUsed();
    void OnProgress(const ExportProgress& p);
    void OnExportDone(const ExportResult& result);
    void SetPickersEnabled(bool enabled);
    void HideProgress();

    std::string dbPath;
    MessageSink& sink;
    QtHistoryExportJob job;
    QProgressDialog* progress = nullptr;
    QProgressBar* progressBar = nullptr; // owned by `progress`
    res::BuiltDialog ui;
    QDateEdit* startDate = nullptr;
    QDateEdit* endDate = nullptr;
    QTimeEdit* startTime = nullptr;
    QTimeEdit* endTime = nullptr;
    QCheckBox* startTimeUsed = nullptr;
    QCheckBox* endTimeUsed = nullptr;
    ExportResult lastResult;
};

// "View History Data": runs the dialog modally over `parent` for the database
// at `dbPath`, with the workbook made by LibreOffice through ambrevo-xls where
// it is installed.
void ShowHistoryDialog(QWidget* parent, const std::string& dbPath, MessageSink& sink);

} // namespace ambrevo
