#pragma once
// "Alerts": the alerts and recoveries stored in data.db (by the dashboard or by a logger on the same
// file), one row per event with its rule, start, end ("open" while it lasts), night and values,
// newest first. It reads the file again when it is opened, on "Refresh", and at each alert or
// recovery the dashboard raises while it is open.
#include "core/alerts/AlertEvent.h"

#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QTableWidget;

namespace ambrevo::report {

class AlertListWnd : public QWidget, public AlertSink {
public:
    enum Column { kRule, kStart, kEnd, kNight, kValues, kColumns };

    explicit AlertListWnd(std::string dbPath, QWidget* parent = nullptr);

    // Reads the events again; false (and the reason in the status line) when the file could not be read.
    bool Reload();
    void OnAlert(const AlertNotice& notice) override;

    // As shown, newest first.
    const std::vector<AlertEvent>& Events() const { return events_; }
    QTableWidget* Table() const { return table_; }
    QString StatusText() const;

private:
    void Fill();

    std::string dbPath_;
    std::vector<AlertEvent> events_;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace ambrevo::report
