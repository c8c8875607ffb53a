/*
 * Recomputes the lamp-life figures from the database on the thread Start creates, and shares them
 * through latest_ and the listener, both guarded by mutex_. Run drops the lock for the slow
 * computation, takes it again to store and announce a result, then waits on wake_ for the period
 * or the retry delay; the destructor sets stopping_ and wakes it.
 */
#include "headless/service/LampLifeWorker.h"

#include "core/common/Log.h"
#include "core/report/LampLife.h"
#include "core/report/SqlUtil.h"

namespace ambrevo::service {

LampLifeWorker::LampLifeWorker(std::string dbPath, std::chrono::seconds period, std::chrono::seconds retry)
    : dbPath_(std::move(dbPath)), period_(period), retry_(retry) {}

LampLifeWorker::~LampLifeWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void LampLifeWorker::Start() {
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
}

std::optional<LampLifeFigures> LampLifeWorker::Latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

void LampLifeWorker::SetListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
    // Called under mutex_, so a listener that calls Latest or SetListener would lock it again.
    if (listener_ && latest_)
        listener_(latest_->json);
}

void LampLifeWorker::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        // The nights' light levels are the report's defaults; the battery comes from the file.
        const Result<report::LampLife> life = report::ComputeLampLife(
            report::ReadOnlyConnections(dbPath_), report::NightSettings{}, report::BatteryOverrides{});
        std::optional<LampLifeFigures> figures;
        if (life) {
            figures = LampLifeFigures{report::LampLifeJson(life.value()), report::LampLifeText(life.value()),
                                      life.value().status ? life.value().status->autonomy.value : std::nullopt};
            // Trailing newlines go so that json stays one line.
            while (!figures->json.empty() && figures->json.back() == '\n')
                figures->json.pop_back();
        } else {
            LogError(logcat::kReport, LogLevel::Warning,
                     Error{.code = life.error().code,
                           .systemCode = life.error().systemCode,
                           .userText = "the counters: " + life.error().userText,
                           .detail = life.error().detail + "; trying again in a minute"});
        }
        // A failed computation leaves latest_ as it was.
        lock.lock();
        if (figures) {
            latest_ = figures;
            // Under the lock: a listener being replaced is not called after SetListener returned.
            if (listener_)
                listener_(figures->json);
        }
        // A read that worked but found no sample yet (lastSample 0) retries after retry_, like a
        // failure.
        const bool settled = life && life.value().counters.lastSample != 0;
        // The predicate ends the wait at once if stopping_ was set before the wait began.
        wake_.wait_for(lock, settled ? period_ : retry_, [this] { return stopping_; });
    }
}

} // namespace ambrevo::service
