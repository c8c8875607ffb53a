#pragma once
// "Select Time" (dialog 136): the user picks a start and an end date, each
// optionally with a time of day; OK exports that range of the sample history
// to data/YYYYMMDD-HHMMSS.csv and the workbook beside it. The export runs on
// a thread of its own behind a progress window with a Cancel button; the
// dialog closes when it ends, or stays open when it failed or was cancelled.
#include "desktop/resources/DialogBuilder.h"
#include "core/store/HistoryExport.h"
#include "desktop/store/QtHistoryExportJob.h"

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

    QDateEdit* StartDate() const { return startDate_; }
    QDateEdit* EndDate() const { return endDate_; }
    QTimeEdit* StartTime() const { return startTime_; }
    QTimeEdit* EndTime() const { return endTime_; }
    QCheckBox* StartTimeUsed() const { return startTimeUsed_; }
    QCheckBox* EndTimeUsed() const { return endTimeUsed_; }
    const res::BuiltDialog& Ui() const { return ui_; }

    // The two bounds the pickers give now (seconds since the epoch).
    int64_t StartBound() const;
    int64_t EndBound() const;
    // How the last export ended.
    const ExportResult& LastResult() const { return lastResult_; }
    bool Exporting() const { return job_.Running(); }
    // The progress window of the running export (hidden between exports).
    QProgressDialog* Progress() const { return progress_; }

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

    std::string dbPath_;
    MessageSink& sink_;
    QtHistoryExportJob job_;
    QProgressDialog* progress_ = nullptr;
    QProgressBar* progressBar_ = nullptr; // owned by `progress_`
    res::BuiltDialog ui_;
    QDateEdit* startDate_ = nullptr;
    QDateEdit* endDate_ = nullptr;
    QTimeEdit* startTime_ = nullptr;
    QTimeEdit* endTime_ = nullptr;
    QCheckBox* startTimeUsed_ = nullptr;
    QCheckBox* endTimeUsed_ = nullptr;
    ExportResult lastResult_;
};

// "View History Data": runs the dialog modally over `parent` for the database
// at `dbPath`, with the workbook made by LibreOffice through ambrevo-xls where
// it is installed.
void ShowHistoryDialog(QWidget* parent, const std::string& dbPath, MessageSink& sink);

} // namespace ambrevo
