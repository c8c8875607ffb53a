#pragma once
// A progress bar that follows the background summary build while it runs and
// hides itself when it ends, telling its window through `finished`.
#include <QProgressBar>

class QTimer;

namespace ambrevo::report {

class SummaryService;

class QtSummaryProgress : public QProgressBar {
    Q_OBJECT
public:
    explicit QtSummaryProgress(SummaryService& summaries, QWidget* parent = nullptr);
    // Starts the build when it has not run yet and follows it.
    void Watch();
    bool Watching() const;

signals:
    void finished(bool ok, const QString& error);

private:
    void Poll();
    SummaryService& summaries_;
    QTimer* timer_ = nullptr;
};

} // namespace ambrevo::report
