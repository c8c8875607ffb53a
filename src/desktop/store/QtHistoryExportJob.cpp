#include "desktop/store/QtHistoryExportJob.h"

#include <QThread>

namespace ambrevo {

QtHistoryExportJob::QtHistoryExportJob(SheetAutomation& automation, QObject* parent)
    : QObject(parent), automation_(automation) {}

QtHistoryExportJob::~QtHistoryExportJob() {
    if (thread_) {
        Cancel();
        // Bounded: the rows, the queries and the helper's wait all look at the flag.
        thread_->wait();
        delete thread_;
    }
}

bool QtHistoryExportJob::Start(const Request& request) {
    if (thread_)
        return false;
    cancel_ = false;
    // The reports are posted to this object, so they arrive on its thread in
    // order and are dropped with it if it goes first.
    thread_ = QThread::create([this, request] {
        ExportOptions options;
        options.busyTimeoutMs = request.busyTimeoutMs;
        options.cancel = &cancel_;
        options.progress = [this](const ExportProgress& p) {
            QMetaObject::invokeMethod(
                this, [this, p] { emit progressed(p); }, Qt::QueuedConnection);
        };
        ExportResult result =
            ExportHistory(request.dbPath, request.start, request.end, request.csvPath, automation_, options);
        QMetaObject::invokeMethod(
            this, [this, result] { OnThreadDone(result); }, Qt::QueuedConnection);
    });
    thread_->start();
    return true;
}

void QtHistoryExportJob::Cancel() {
    cancel_ = true;
}

void QtHistoryExportJob::OnThreadDone(const ExportResult& result) {
    // Posted as the thread's last act: the wait is a matter of its return.
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    emit finished(result);
}

} // namespace ambrevo
