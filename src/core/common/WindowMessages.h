#pragma once
// The program's window messages keep their historical numbers; all of them lie
// in Qt's user event range, so the Qt side uses them directly as event types.
// The core never sends them: the link window turns the port's reports and the
// link engine's events into them.
namespace ambrevo {

constexpr int WM_USER = 0x400;
constexpr int WM_PORT_RXCHAR = WM_USER + 7;   // port's bytes -> link window, sent: byte / port number
constexpr int WM_PORT_TXDONE = WM_USER + 9;   // end of a write; the link window does not send it
constexpr int WM_PORT_FAILURE = WM_USER + 11; // port's failure -> link window, sent
constexpr int WM_LINK_BLOCK = 2024;           // link -> view, sent: block type / 0
constexpr int WM_LINK_LOST = 2025;            // link -> main frame, sent
constexpr int WM_LINK_REPLY = 2026;           // link -> view (sent), view -> parameters dialog (posted)
constexpr int WM_LINK_UP = 2027;              // link -> main frame, sent
constexpr int WM_STORE_STATUS = 2028;         // view -> main frame, sent: 0 / status text (const char*)
constexpr int WM_CLOCK_STEP = 2029;           // view -> main frame, sent: 0 / notice text (const char*)
constexpr int WM_ALERT_STATUS = 2030;         // view -> main frame, sent: 0 / alert pane text (const char*)
constexpr int WM_LINK_SEND = 3024;            // parameters dialog -> view, sent: length / frame bytes

// Window timer ids.
constexpr int kTimerTxPacing = 11;
constexpr int kTimerPoll = 12;
constexpr int kTimerChartRepaint = 100;
constexpr int kTimerWriteAnswer = 1;
constexpr int kTimerReadAnswer = 2;

} // namespace ambrevo
