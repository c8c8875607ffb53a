#pragma once
// Window timers by id on Qt: one QBasicTimer per id, calling back onTimer(id) on
// the thread that owns this object. Make it a child of the window whose timers
// it holds, so the timers die with the window:
//
//     timers_ = new QtTimerService(this, [this](int id) { engine_.OnTimer(id); });
//     engine_ uses *timers_ as its TimerService.
//
// SetTimer on a running id re-arms it with the new period, like the classic
// SetTimer; KillTimer of an id that is not running does nothing.
#include "core/common/TimerService.h"

#include <QBasicTimer>
#include <QObject>
#include <QTimerEvent>
#include <chrono>
#include <functional>
#include <map>

namespace ambrevo {

class QtTimerService : public QObject, public TimerService {
public:
    QtTimerService(QObject* owner, std::function<void(int id)> onTimer)
        : QObject(owner), onTimer_(std::move(onTimer)) {}

    void SetTimer(int id, int periodMs) override { timers_[id].start(periodMs, Qt::PreciseTimer, this); }
    void KillTimer(int id) override {
        if (auto it = timers_.find(id); it != timers_.end())
            it->second.stop();
    }
    long long NowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void KillAll() {
        for (auto& [id, t] : timers_)
            t.stop();
    }

protected:
    void timerEvent(QTimerEvent* e) override {
        for (auto& [id, t] : timers_)
            if (t.timerId() == e->timerId()) {
                if (onTimer_)
                    onTimer_(id);
                return;
            }
        QObject::timerEvent(e);
    }

private:
    std::function<void(int)> onTimer_;
    std::map<int, QBasicTimer> timers_;
};

} // namespace ambrevo
