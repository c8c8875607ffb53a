#include "desktop/common/QtLogSink.h"

#include <QLoggingCategory>
#include <QString>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ambrevo;

namespace {

struct Captured {
    std::string category;
    QtMsgType type;
    std::string text;
};
std::vector<Captured>* g_captured = nullptr;

void Capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_captured)
        g_captured->push_back({context.category ? context.category : "", type, text.toStdString()});
}

} // namespace

// Core log lines become messages of the Qt category of the same name, so the
// usual rules and message handlers apply; warnings are on by default.
TEST(QtLogSink, CoreLinesGoToTheirQtCategoryUnderTheRules) {
    std::vector<Captured> captured;
    g_captured = &captured;
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    QLoggingCategory::setFilterRules(QStringLiteral("ambrevo.store.debug=true"));
    QtLogSink sink;
    SetLogSink(&sink);

    Log(logcat::kStore, LogLevel::Debug, "index build started");
    Log(logcat::kLink, LogLevel::Debug, "not enabled");
    Log(logcat::kLink, LogLevel::Warning, "port lost");

    SetLogSink(nullptr);
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    g_captured = nullptr;
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].category, "ambrevo.store");
    EXPECT_EQ(captured[0].type, QtDebugMsg);
    EXPECT_EQ(captured[0].text, "index build started");
    EXPECT_EQ(captured[1].category, "ambrevo.link");
    EXPECT_EQ(captured[1].type, QtWarningMsg);
    EXPECT_EQ(captured[1].text, "port lost");
}

// Every category of the list, the headless side's included, reaches a Qt category of its own name,
// so a rule such as "ambrevo.mqtt.warning=false" silences just that one.
TEST(QtLogSink, EveryListedCategoryHasAQtCategoryOfItsName) {
    std::vector<Captured> captured;
    g_captured = &captured;
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    QLoggingCategory::setFilterRules(QStringLiteral("ambrevo.mqtt.warning=false"));
    QtLogSink sink;
    SetLogSink(&sink);

    for (std::string_view name : logcat::kAll)
        Log(name, LogLevel::Warning, std::string(name));

    SetLogSink(nullptr);
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    g_captured = nullptr;
    ASSERT_EQ(captured.size(), std::size(logcat::kAll) - 1);
    for (const Captured& c : captured) {
        EXPECT_EQ(c.category, c.text);
        EXPECT_NE(c.category, logcat::kMqtt);
    }
}
