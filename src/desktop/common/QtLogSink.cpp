#include "desktop/common/QtLogSink.h"

#include <QLoggingCategory>
#include <QString>

namespace ambrevo {

namespace {

Q_LOGGING_CATEGORY(lcLink, "ambrevo.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStore, "ambrevo.store", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMonitor, "ambrevo.monitor", QtWarningMsg)
Q_LOGGING_CATEGORY(lcParams, "ambrevo.params", QtWarningMsg)
Q_LOGGING_CATEGORY(lcChart, "ambrevo.chart", QtWarningMsg)
Q_LOGGING_CATEGORY(lcReport, "ambrevo.report", QtWarningMsg)
Q_LOGGING_CATEGORY(lcOther, "ambrevo", QtWarningMsg)

const QLoggingCategory& CategoryOf(std::string_view name) {
    struct Entry {
        std::string_view name;
        const QLoggingCategory& (*category)();
    };
    static const Entry kEntries[] = {
        {logcat::kLink, &lcLink},     {logcat::kStore, &lcStore}, {logcat::kMonitor, &lcMonitor},
        {logcat::kParams, &lcParams}, {logcat::kChart, &lcChart}, {logcat::kReport, &lcReport},
    };
    for (const Entry& e : kEntries) {
        if (e.name == name)
            return e.category();
    }
    return lcOther(); // a category only the headless tools write
}

} // namespace

void QtLogSink::Write(std::string_view category, LogLevel level, std::string_view message) {
    const QLoggingCategory& cat = CategoryOf(category);
    const QString text = QString::fromUtf8(message.data(), qsizetype(message.size()));
    switch (level) {
    case LogLevel::Debug:
        qCDebug(cat).noquote() << text;
        break;
    case LogLevel::Info:
        qCInfo(cat).noquote() << text;
        break;
    case LogLevel::Warning:
        qCWarning(cat).noquote() << text;
        break;
    case LogLevel::Critical:
        qCCritical(cat).noquote() << text;
        break;
    }
}

} // namespace ambrevo
