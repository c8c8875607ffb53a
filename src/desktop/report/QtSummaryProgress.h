#pragma once
// A progress bar that follows the background summary build while it runs and
// hides itself when it ends, telling its window through `finished`.
#include <QProgressBar>

class QHBoxLayout;
class QLabel;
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

// The bottom row of both history windows: a status text beside the build's
// progress. Makes both widgets and hands them back.
QHBoxLayout* MakeStatusRow(SummaryService& summaries, QLabel*& status, QtSummaryProgress*& progress);

} // namespace ambrevo::report
