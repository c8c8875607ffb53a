/*
 * Builds the monitor's main window from the resource tables. It has a menu whose actions all
 * funnel into RouteCommand and the CommandTable, and a status bar of labels that event() updates
 * from window messages. The constructor builds the menu and status bar once; SetView later fixes
 * the frame's size to the view it is given. Status messages carry their text as a UTF-8 pointer in
 * lParam, and a null pointer clears the pane.
 */
#include "desktop/monitor/MainFrame.h"

#include "desktop/common/QtWindowMessage.h"
#include "core/common/WindowMessages.h"
#include "desktop/resources/AppResources.h"

#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>

namespace ambrevo {

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    // Caption, system menu and minimise box; no sizing border, no maximise box.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QString::fromUtf8(res::String(res::kStrAppTitle)));
    setWindowIcon(res::AppIcon());
    setGeometry(kLeft, kTop, kWidth, kHeight);
    BuildMenu();
    BuildStatusBar();
}

void CMainFrame::BuildMenu() {
    for (const res::MenuPopup& popup : res::MainMenu()) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(popup.title));
        for (const res::MenuItem& item : popup.items) {
            if (!item.text) {
                menu->addSeparator();
                continue;
            }
            // An item without text became a separator above. Every other item gets an action whose
            // status tip is the command's prompt from the resources, shown in the status bar while
            // the item is hovered.
            QAction* a = menu->addAction(QString::fromUtf8(item.text));
            a->setStatusTip(QString::fromUtf8(res::CommandPrompt(item.command)));
            const int command = item.command;
            // The command number is copied into the lambda, so each action routes its own command.
            connect(a, &QAction::triggered, this, [this, command] { RouteCommand(command); });
            // If two items share a command, the map keeps the later action, though both still
            // route the command.
            actions_[command] = a;
        }
    }
}

void CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("statusBar59393"));
    // The stretching message pane is a normal widget, so Qt hides it while a temporary message
    // such as a status tip or clock step is shown.
    messagePane_ = new QLabel(QString::fromUtf8(res::String(res::kStrIdle)), bar);
    bar->addWidget(messagePane_, 1);
    auto pane = [bar](const char* widest, const QString& text) {
        auto* l = new QLabel(text, bar);
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setAlignment(Qt::AlignCenter);
        // Each pane is at least as wide as its widest expected text plus 8 pixels. The alert and
        // store panes pass an empty widest text, so their minimum is just those 8 pixels.
        l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QString::fromUtf8(widest)) + 8);
        // Permanent widgets line up left to right in the order added: alert, store, connection,
        // then the three lock-key panes.
        bar->addPermanentWidget(l);
        return l;
    };
    // Left of the store pane: the open alerts, shown only while one is open.
    alertPane_ = pane("", QString());
    alertPane_->setObjectName(QStringLiteral("alertPane"));
    alertPane_->hide();
    storePane_ = pane("", QString());
    storePane_->setObjectName(QStringLiteral("storePane"));
    storePane_->hide(); // shown only while storing fails or the history is being indexed
    connectionPane_ =
        pane(res::String(res::kStrConnectPane), QString::fromUtf8(res::String(res::kStrConnectPane)));
    // The lock-key panes keep their places; Qt offers no portable way to read
    // the state of the lock keys, so they stay blank.
    for (int id : {res::kStrCapsLock, res::kStrNumLock, res::kStrScrollLock})
        pane(res::String(id), QString())->setObjectName(QStringLiteral("pane%1").arg(id));
}

void CMainFrame::SetView(QWidget* view) {
    setCentralWidget(view);
    // Shrink to fit the form: never grow beyond the frame's size.
    const QSize need = sizeHint().expandedTo(minimumSizeHint());
    const QSize now = size();
    // Example: a 1000 x 740 frame and a hint of 900 x 800 give 900 x 740. The frame's hint
    // includes the menu and status bar as well as the form.
    const QSize fit(std::min(now.width(), need.width()), std::min(now.height(), need.height()));
    // After this the user can no longer resize the frame.
    setFixedSize(fit);
}

QAction* CMainFrame::Action(int command) const {
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

QString CMainFrame::MessagePaneText() const {
    const QString tip = statusBar()->currentMessage();
    // A temporary message, such as a hovered menu prompt or a clock step, takes precedence over
    // the idle text.
    return tip.isEmpty() ? messagePane_->text() : tip;
}

QString CMainFrame::ConnectionText() const {
    return connectionPane_->text();
}

QString CMainFrame::StorePaneText() const {
    return storePane_->text();
}

QString CMainFrame::AlertPaneText() const {
    return alertPane_->text();
}

bool CMainFrame::event(QEvent* e) {
    if (IsWindowMessage(e, WM_LINK_UP)) {
        connectionPane_->setText(QStringLiteral("Connected"));
        return true;
    }
    if (IsWindowMessage(e, WM_STORE_STATUS)) {
        const auto* text = reinterpret_cast<const char*>(static_cast<QtWindowMessage*>(e)->lParam);
        // The text pointer is read only during this call. An empty or null text hides the pane;
        // any other text shows it.
        storePane_->setText(text ? QString::fromUtf8(text) : QString());
        storePane_->setVisible(!storePane_->text().isEmpty());
        return true;
    }
    if (IsWindowMessage(e, WM_ALERT_STATUS)) {
        const auto* text = reinterpret_cast<const char*>(static_cast<QtWindowMessage*>(e)->lParam);
        alertPane_->setText(text ? QString::fromUtf8(text) : QString());
        alertPane_->setVisible(!alertPane_->text().isEmpty());
        return true;
    }
    if (IsWindowMessage(e, WM_CLOCK_STEP)) {
        // For a while, where the menu prompts go: the history goes on by itself.
        const auto* text = reinterpret_cast<const char*>(static_cast<QtWindowMessage*>(e)->lParam);
        // The text stays for kClockNoticeMs, one minute, unless another temporary message replaces
        // it sooner.
        statusBar()->showMessage(QString::fromUtf8(text ? text : ""), kClockNoticeMs);
        return true;
    }
    if (IsWindowMessage(e, WM_LINK_LOST)) {
        connectionPane_->setText(QStringLiteral("No Connect"));
        return true;
    }
    // Every other event, including other window messages, goes to QMainWindow.
    return QMainWindow::event(e);
}

} // namespace ambrevo
