#pragma once
// Runs one history export (the query, the CSV and the workbook step) on a
// thread of its own and reports its progress and its end on the thread that
// owns the job, so the window, the polling and the sample store go on while
// it runs.
#include "core/store/HistoryExport.h"

#include <QObject>
#include <atomic>
#include <cstdint>
#include <string>

class QThread;

namespace ambrevo {

class SheetAutomation;

class QtHistoryExportJob : public QObject {
    Q_OBJECT
public:
    struct Request {
        std::string dbPath; // the sample database; the job opens its own read-only connection
        int64_t start = 0;
        int64_t end = 0;
        std::string csvPath;
        int busyTimeoutMs = ExportOptions{}.busyTimeoutMs;
    };

    // `automation` is used on the job's thread while an export runs.
    explicit QtHistoryExportJob(SheetAutomation& automation, QObject* parent = nullptr);
    // Stops a running export and waits for its thread.
    ~QtHistoryExportJob() override;

    // False when an export is still running.
    bool Start(const Request& request);
    // Asks the running export to stop; it ends with ErrorCode::Cancelled soon after.
    void Cancel();
    bool Running() const { return thread_ != nullptr; }

signals:
    void progressed(const ambrevo::ExportProgress& progress);
    void finished(const ambrevo::ExportResult& result);

private:
    void OnThreadDone(const ExportResult& result);

    SheetAutomation& automation_;
    QThread* thread_ = nullptr;
    CancelFlag cancel_{false};
};

} // namespace ambrevo
