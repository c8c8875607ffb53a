#include "desktop/report/AlertListWnd.h"

#include "core/alerts/AlertStore.h"
#include "core/alerts/AlertWatch.h"
#include "core/common/IsoTime.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace ambrevo::report {

namespace {

// "2026-12-17 18:32:05", local time: the table's times, as the night report writes dates.
QString LocalTimeText(int64_t t) {
    std::tm tm{};
    const time_t tt = static_cast<time_t>(t);
    localtime_r(&tt, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return QString::fromLatin1(text);
}

QString ValuesText(const std::vector<AlertValue>& values) {
    QStringList parts;
    for (const AlertValue& v : values) {
        char number[32];
        std::snprintf(number, sizeof number, "%g", v.value);
        parts << QString::fromStdString(v.key) + " " + QString::fromLatin1(number);
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

AlertListWnd::AlertListWnd(std::string dbPath, QWidget* parent)
    : QWidget(parent, Qt::Window), dbPath_(std::move(dbPath)) {
    setWindowTitle(tr("Alerts"));
    resize(820, 420);

    table_ = new QTableWidget(0, kColumns, this);
    table_->setHorizontalHeaderLabels({tr("Rule"), tr("Start"), tr("End"), tr("Night"), tr("Values")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);

    auto* refresh = new QPushButton(tr("Refresh"), this);
    connect(refresh, &QPushButton::clicked, this, [this] { Reload(); });
    status_ = new QLabel(this);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    bottom->addWidget(refresh);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);
}

QString AlertListWnd::StatusText() const {
    return status_->text();
}

bool AlertListWnd::Reload() {
    events_.clear();
    // A file not made yet holds no alerts; opening it read-only never makes one.
    if (!std::filesystem::exists(dbPath_)) {
        Fill();
        status_->setText(tr("No alerts stored"));
        return true;
    }
    sqlite3* db = nullptr;
    bool ok = false;
    QString error;
    if (sqlite3_open_v2(dbPath_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The dashboard and a logger write a row a second: wait for them a little.
        sqlite3_busy_timeout(db, 1000);
        // The schema first: the store takes a file it cannot read the tables of as one without
        // alerts, and a file that is not a database must not look like an empty list.
        Result<std::vector<AlertEvent>> loaded =
            sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK
                ? LoadAlerts(db, INT64_MIN, INT64_MAX)
                : Result<std::vector<AlertEvent>>(
                      Error{ErrorCode::Database, sqlite3_errcode(db), sqlite3_errmsg(db), {}});
        if (loaded) {
            events_ = std::move(loaded.value());
            ok = true;
        } else {
            error = QString::fromStdString(loaded.error().userText);
        }
    } else {
        error = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
    }
    sqlite3_close(db);
    // Newest first: the latest start at the top, the later row first within a second.
    std::stable_sort(events_.begin(), events_.end(), [](const AlertEvent& a, const AlertEvent& b) {
        return a.start != b.start ? a.start > b.start : a.id > b.id;
    });
    Fill();
    if (!ok) {
        status_->setText(tr("Cannot read %1: %2").arg(QString::fromStdString(dbPath_), error));
        return false;
    }
    const auto open =
        std::count_if(events_.begin(), events_.end(), [](const AlertEvent& e) { return !e.end; });
    status_->setText(events_.empty() ? tr("No alerts stored")
                                     : tr("%1 alerts, %2 open").arg(events_.size()).arg(open));
    return true;
}

void AlertListWnd::OnAlert(const AlertNotice&) {
    if (isVisible())
        Reload();
}

void AlertListWnd::Fill() {
    table_->setRowCount(int(events_.size()));
    for (int row = 0; row < int(events_.size()); ++row) {
        const AlertEvent& e = events_[size_t(row)];
        const QString cells[kColumns] = {
            QString::fromStdString(AlertRuleText(e.rule)),
            LocalTimeText(e.start),
            e.end ? LocalTimeText(*e.end) : tr("open"),
            QString::fromStdString(e.night),
            ValuesText(e.values),
        };
        for (int c = 0; c < kColumns; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // The rule's key, as the command line and the JSON write it, for whoever wants it.
            if (c == kRule)
                item->setToolTip(
                    QString::fromLatin1(AlertRuleKey(e.rule).data(), int(AlertRuleKey(e.rule).size())));
            if (!e.end)
                item->setBackground(QColor(255, 190, 190));
            table_->setItem(row, c, item);
        }
    }
    table_->resizeColumnsToContents();
}

} // namespace ambrevo::report
