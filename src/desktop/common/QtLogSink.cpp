#include "desktop/common/QtLogSink.h"

#include <QLoggingCategory>
#include <QString>

#include <deque>

namespace ambrevo {

namespace {

Q_LOGGING_CATEGORY(lcOther, "ambrevo", QtWarningMsg)

// One Qt category per name of the core's list (warnings on by default, as Q_LOGGING_CATEGORY
// makes them), so a category added there needs nothing here. The names are string literals,
// so the pointers the categories keep stay valid.
class Categories {
public:
    Categories() {
        for (std::string_view name : logcat::kAll)
            categories_.emplace_back(name.data(), QtWarningMsg);
    }
    const QLoggingCategory* Find(std::string_view name) const {
        for (const QLoggingCategory& c : categories_) {
            if (name == c.categoryName())
                return &c;
        }
        return nullptr;
    }

private:
    std::deque<QLoggingCategory> categories_; // a deque: the categories never move
};

const QLoggingCategory& CategoryOf(std::string_view name) {
    static const Categories kCategories;
    if (const QLoggingCategory* c = kCategories.Find(name))
        return *c;
    return lcOther(); // a name outside the list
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
