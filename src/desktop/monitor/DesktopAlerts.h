#pragma once
// The alert rules on the dashboard: the core's AlertWatch, the one the logger runs, fed the view's
// readings and settings reads as a subscriber, its link's missed polls and the recorder's held
// samples; a window timer at the poll period watches the link between readings. Its events go into
// the ALERT_EVENTS table of the dashboard's data.db, and the open alerts into the main frame's alert
// pane (WM_ALERT_STATUS).
#include "core/alerts/AlertWatch.h"
#include "core/reading/ReadingSubscribers.h"

#include <functional>
#include <string>

namespace ambrevo {

class CControllerView;
class QtTimerService;

class CDesktopAlerts final : public ReadingSubscriber, private AlertHost, private AlertSink {
public:
    // Timers on the view; the frame is the view's parent when Start is called.
    CDesktopAlerts(CControllerView& view, std::string dbPath, const AlertSettings& base,
                   std::function<int64_t()> clock);
    ~CDesktopAlerts();
    CDesktopAlerts(const CDesktopAlerts&) = delete;
    CDesktopAlerts& operator=(const CDesktopAlerts&) = delete;

    // Takes up the events a previous run left open (and shows them), subscribes to the view's
    // readings and starts watching. A file that cannot be opened is logged; the rules run all the same.
    Status Start();
    // Told of every alert and recovery after the pane; must outlive this or be removed first.
    void AddSink(AlertSink& sink) { watch_.AddSink(sink); }
    void RemoveSink(AlertSink& sink) { watch_.RemoveSink(sink); }
    AlertWatch& Watch() { return watch_; }
    const std::string& PaneText() const { return paneText_; }

    void OnReading(const Reading& reading) override { watch_.OnReading(reading); }
    void OnSettings(const SettingsBlocks& blocks) override { watch_.OnSettings(blocks); }
    bool WantsPromptAnswers() const override { return false; }

private:
    int MissedPolls() const override;
    bool LinkUp() const override;
    bool SamplesHeld() const override;
    void OnAlert(const AlertNotice& notice) override;
    void ShowPane();

    CControllerView& view_;
    std::function<int64_t()> clock_;
    QtTimerService* timers_; // a child of the view
    AlertWatch watch_;
    bool subscribed_ = false;
    std::string paneText_; // as last handed to the frame
};

} // namespace ambrevo
