#pragma once
// The main window: menu, status bar with five panes, and the dashboard as its
// central widget. Pane 1 shows whether the controller answers ("Disconnect"
// until the link first reports, then "Connected" / "No Connect"). A pane left
// of it tells, only while there is something to tell, why samples are not
// being stored.
#include "desktop/monitor/CommandTable.h"

#include <QMainWindow>
#include <map>

class QLabel;

namespace ambrevo {

class CMainFrame : public QMainWindow {
public:
    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 740;
    static constexpr int kLeft = 200;
    static constexpr int kTop = 60;
    // How long a step of the wall clock stays in the status bar.
    static constexpr int kClockNoticeMs = 60000;

    explicit CMainFrame(QWidget* parent = nullptr);

    // Puts the view in the client area and shrinks the frame to fit it (the
    // frame never grows); from then on the size is fixed.
    void SetView(QWidget* view);

    // The handlers of the menu's commands; the view and the application
    // register theirs. Commands without a handler do nothing.
    CommandTable& Commands() { return commands_; }
    bool RouteCommand(int command) { return commands_.Run(command); }

    QAction* Action(int command) const;
    QString MessagePaneText() const;
    QString ConnectionText() const;
    QString StorePaneText() const;
    // "Alert: lamp not lit since 18:32", empty while no alert is open.
    QString AlertPaneText() const;

protected:
    bool event(QEvent* e) override;

private:
    void BuildMenu();
    void BuildStatusBar();

    CommandTable commands_;
    std::map<int, QAction*> actions_;
    QLabel* messagePane_ = nullptr;
    QLabel* connectionPane_ = nullptr;
    QLabel* storePane_ = nullptr;
    QLabel* alertPane_ = nullptr;
};

} // namespace ambrevo
