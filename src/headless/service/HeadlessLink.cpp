#include "headless/service/HeadlessLink.h"

namespace ambrevo::service {

HeadlessLink::HeadlessLink(EventLoop& loop, const PortResolver& resolver, LinkEvents& user,
                           bool autoReconnect)
    : user_(user), owner_(engine_), timers_(loop, [this](int id) { OnTimer(id); }), port_(loop, resolver),
      engine_(port_, owner_, timers_, *this), reconnect_(engine_, timers_, autoReconnect) {
    // Nothing but this program's own frames goes over the line, and a poll that waits for the next
    // pacing tick costs a second wake-up each time: a frame for a line that has been quiet for the
    // pacing delay goes at once.
    engine_.SetWriteQuietLineAtOnce(true);
}

HeadlessLink::~HeadlessLink() {
    engine_.OnDestroy();
    reconnect_.Stop();
    timers_.KillAll();
}

Status HeadlessLink::Start(int portNumber, const LineSettings& line) {
    // The caller tells the user why the port did not open, in its own words: no log line here.
    Status opened = reconnect_.Choose(portNumber, line, LogLevel::Debug);
    if (!opened)
        reconnect_.WaitFor(portNumber, line, opened.error());
    engine_.StartPolling();
    return opened;
}

void HeadlessLink::OnPortFailure(const Error& error) {
    user_.OnPortFailure(error);
    reconnect_.OnPortFailure(error);
}

void HeadlessLink::OnTimer(int id) {
    // What came since the last round is handed over before the timer's work: the poll's supervision
    // must see the answer to the previous poll.
    if (!port_.InputWatched())
        port_.Collect();
    UpdateInputWatch();
    if (!reconnect_.OnTimer(id))
        engine_.OnTimer(id);
}

void HeadlessLink::UpdateInputWatch() {
    port_.SetInputWatched(!(idle_ && engine_.IsConnected() && idle_()));
}

} // namespace ambrevo::service
