#include "core/params/ParamEditor.h"

#include "core/common/Log.h"
#include "core/common/TimerService.h"
#include "core/common/WindowMessages.h"
#include "core/link/FrameCodec.h"

#include <algorithm>

namespace ambrevo {

ParamEditor::ParamEditor(ParamFrameSink& sink, TimerService& timers, ParamEditorHost& host,
                         const ParamControlIds& ids)
    : sink_(sink), timers_(timers), host_(host), ids_(ids) {
    RefreshEditTexts();
}

// ---------------------------------------------------------------------------
// Controls

const FieldRange* ParamEditor::RangeForControl(int controlId) const {
    for (const auto& r : kFieldRanges)
        if (ControlOf(r.field) == controlId)
            return &r;
    return nullptr;
}

const ListInfo* ParamEditor::ListForControl(int controlId) const {
    for (const auto& l : kLists)
        if (ControlOf(l.list) == controlId)
            return &l;
    return nullptr;
}

std::string ParamEditor::EditText(int controlId) const {
    const auto it = editTexts_.find(controlId);
    return it == editTexts_.end() ? std::string() : it->second;
}

namespace {

Status UnknownControl(const std::string& what, int controlId) {
    return Error{ErrorCode::BadInput, 0, {}, what + " " + std::to_string(controlId)};
}

} // namespace

Status ParamEditor::SetEditText(int controlId, std::string text) {
    if (!RangeForControl(controlId))
        return UnknownControl("no edit box", controlId);
    editTexts_[controlId] = std::move(text);
    return {};
}

int ParamEditor::ListSelection(int controlId) const {
    const ListInfo* info = ListForControl(controlId);
    return info ? lists_[static_cast<int>(info->list)] : kNoSelection;
}

Status ParamEditor::SetListSelection(int controlId, int index) {
    const ListInfo* info = ListForControl(controlId);
    if (!info)
        return UnknownControl("no list", controlId);
    if (index < kNoSelection || index >= EntryCount(info->kind))
        return UnknownControl("no entry " + std::to_string(index) + " in list", controlId);
    lists_[static_cast<int>(info->list)] = index;
    return {};
}

bool ParamEditor::ControlEnabled(int controlId) const {
    if (controlId == ControlOf(ParamField::BoostStartVoltage))
        return boostEnabled_;
    if (controlId == ControlOf(ParamField::AutoDumpTime))
        return dumpEnabled_;
    if (controlId == ids_.allSave ||
        std::find(ids_.saveButtons.begin(), ids_.saveButtons.end(), controlId) != ids_.saveButtons.end())
        return buttonsEnabled_ && filled_;
    if (controlId == ids_.clearTotalPower || controlId == ids_.oneKeyRecover || controlId == ids_.close)
        return buttonsEnabled_;
    return true;
}

void ParamEditor::RefreshEditTexts() {
    for (const auto& r : kFieldRanges)
        editTexts_[ControlOf(r.field)] = FieldText(values_, r.field);
}

// ---------------------------------------------------------------------------
// Reading

void ParamEditor::StartRead(const uint8_t* liveBlock) {
    if (liveBlock) {
        const LiveFields live =
            DecodeLiveBlock(std::span<const uint8_t, kLiveBlockSize>(liveBlock, kLiveBlockSize));
        boostCode_ = live.boostcode;
        dumpFlag_ = live.dumpflag != 0;
    }
    timers_.SetTimer(kTimerReadAnswer, kAnswerTimeoutMs);
    readStep_ = 1;
    RequestBlock(kBlockWind);
}

void ParamEditor::RequestBlock(int block) {
    // One request per block on its way at a time: each extra one would be
    // answered too, late, long after the read has moved on.
    long long& sentAt = requestSentAt_[static_cast<size_t>(block - kBlockWind)];
    const long long now = timers_.NowMs();
    if (sentAt >= 0 && now - sentAt < kReadRepeatAfterMs)
        return;
    sentAt = now;
    SendRead(block);
}

void ParamEditor::OnBlock(int blockType, const uint8_t* bytes, size_t n) {
    if (blockType == kBlockLive) {
        // Polls go on: a write held for a late reply goes once that reply's window has passed.
        SendHeldIfFree();
        // Live poll answers repeat a read request whose answer has been lost.
        if (readStep_ != 0)
            RequestBlock(kBlockLive + readStep_);
        return;
    }
    if (!IsSettingsBlock(blockType))
        return;
    requestSentAt_[static_cast<size_t>(blockType - kBlockWind)] = -1;
    // Only the block the running read waits for counts. Anything else is a late
    // or repeated answer (after the read completed or timed out, or for a block
    // the read has passed) or traffic of another program on the bus; taking it
    // would refill the controls over what the user is typing.
    if (readStep_ == 0 || blockType != kBlockLive + readStep_) {
        Log(logcat::kParams, LogLevel::Debug, "block " + std::to_string(blockType) + " not awaited, ignored");
        return;
    }
    copy_.SetBlock(blockType, bytes, n);
    if (blockType != kBlockBattery) {
        ++readStep_;
        RequestBlock(blockType + 1);
        return;
    }
    timers_.KillTimer(kTimerReadAnswer);
    readStep_ = 0;
    filled_ = true;
    FillControls();
    host_.ShowRestored();
}

void ParamEditor::FillControls() {
    DecodeSettings(copy_, values_, lists_);
    gaugeLevel_ = batteryLevel_;
    levelLabel_ = std::to_string(std::clamp(batteryLevel_, 0, 100)) + "%";
    boostEnabled_ = boostCode_ != 1;
    dumpEnabled_ = dumpFlag_;
    RefreshEditTexts();
    host_.ControlsChanged();
    host_.StateChanged();
}

void ParamEditor::SetBatteryLevel(int level) {
    batteryLevel_ = level;
    gaugeLevel_ = level;
    levelLabel_ = std::to_string(std::clamp(level, 0, 100)) + "%";
    host_.StateChanged();
}

// ---------------------------------------------------------------------------
// Writing

Status ParamEditor::OnButton(int buttonId) {
    for (size_t i = 0; i < kGroups.size(); ++i) {
        if (ids_.saveButtons[i] == buttonId) {
            SaveGroup(kGroups[i].block, false);
            return {};
        }
    }
    if (buttonId == ids_.allSave) {
        AllSave();
        return {};
    }
    if (buttonId == ids_.clearTotalPower) {
        ClearTotalPower();
        return {};
    }
    if (buttonId == ids_.oneKeyRecover) {
        OneKeyRecover();
        return {};
    }
    return UnknownControl("no button", buttonId);
}

void ParamEditor::SaveGroup(int block, bool all) {
    // A disabled button cannot be pressed; a call that gets here anyway must
    // neither start a second write over an awaited answer nor write the
    // starting values before a read has brought the controller's own.
    if (!ControlEnabled(all ? ids_.allSave : ids_.saveButtons[0])) {
        Log(logcat::kParams, LogLevel::Info, "save ignored: the buttons are disabled");
        return;
    }
    // Every group's save checks all sixteen boxes: the copy is encoded whole.
    EditorValues parsed = values_;
    for (const auto& r : kFieldRanges) {
        const auto value = ParseField(r, EditText(ControlOf(r.field)));
        if (!value) {
            ShowMessage(FieldMessage(r), false);
            host_.FocusControl(ControlOf(r.field));
            return;
        }
        SetField(parsed, r.field, *value);
    }
    values_ = parsed;
    allSave_ = all;
    saveStep_ = block - kBlockLive;
    EncodeSettings(values_, lists_, copy_);
    written_ = copy_;
    RefreshEditTexts(); // shows the rotation speed as it was stored
    host_.ControlsChanged();
    timers_.SetTimer(kTimerWriteAnswer, kAnswerTimeoutMs);
    SendWrite(block);
    SetButtons(false);
}

void ParamEditor::ClearTotalPower() {
    StartCommand(kCommandClearTotalPower);
}

void ParamEditor::OneKeyRecover() {
    StartCommand(kCommandOneKeyRecover);
}

void ParamEditor::StartCommand(uint8_t command) {
    // A command holds the button set like a write, so that exactly one request
    // of the dialog awaits an answer and each answer belongs to it.
    if (!buttonsEnabled_) {
        Log(logcat::kParams, LogLevel::Info, "command ignored: the buttons are disabled");
        return;
    }
    command_ = command;
    timers_.SetTimer(kTimerCommandAnswer, kAnswerTimeoutMs);
    SendCommand(command);
    SetButtons(false);
}

void ParamEditor::EndWaiting() {
    heldFrame_.clear();
    timers_.KillTimer(kTimerWriteAnswer);
    timers_.KillTimer(kTimerCommandAnswer);
    allSave_ = false;
    saveStep_ = 0;
    command_ = 0;
}

// ---------------------------------------------------------------------------
// Answers and time-outs

void ParamEditor::OnReply(int type, int sub) {
    if (type != kTypeAccepted && type != kTypeRefused)
        return;
    // The late answer of a write or command that has timed out answers nothing sent since: it would
    // report the earlier request's outcome as the new one's.
    if (late_.Swallow(type, sub, timers_.NowMs())) {
        Log(logcat::kParams, LogLevel::Info,
            "answer " + std::to_string(type) + " for block " + std::to_string(sub) +
                " came after its time-out; it answers nothing else");
        SendHeldIfFree();
        return;
    }
    // A write still held back is not on the line: nothing can answer it yet.
    if (!heldFrame_.empty()) {
        Log(logcat::kParams, LogLevel::Info,
            "answer " + std::to_string(type) + " before the write went out, ignored");
        return;
    }
    // Accept and refuse frames count only as the answer to what this dialog
    // sent and still awaits. Others (a noisy line, another program on the bus,
    // an answer after its time-out) would report an outcome nobody asked for.
    if (!Waiting()) {
        Log(logcat::kParams, LogLevel::Info, "answer " + std::to_string(type) + " not awaited, ignored");
        return;
    }
    if (type == kTypeRefused) {
        EndWaiting();
        ShowMessage(kTextConflict, true);
        return;
    }
    if (allSave_ && saveStep_ >= 1 && saveStep_ <= 3) {
        ++saveStep_;
        SendWrite(kBlockLive + saveStep_); // timer 1 runs on for the whole sequence
        return;
    }
    // The answer's sub byte is not compared with what was sent: only one
    // request of the dialog awaits an answer at a time.
    const int command = command_;
    EndWaiting();
    if (command == 0) {
        ShowMessage(kTextSaveSuccess, true);
        return;
    }
    if (command == kCommandOneKeyRecover)
        StartRead(nullptr); // the device's settings were just reset
    ShowMessage(kTextOperateSuccess, true);
}

bool ParamEditor::OnTimer(int timerId) {
    if (timerId == kTimerCommandAnswer) {
        const bool waiting = command_ != 0;
        if (waiting)
            OweLateReply(kSubCommand);
        timers_.KillTimer(kTimerCommandAnswer);
        command_ = 0;
        if (waiting)
            ShowMessage(kTextCommandTimeout, true);
        return true;
    }
    if (timerId != kTimerWriteAnswer && timerId != kTimerReadAnswer)
        return false;
    // Either time-out ends the read and the write together, so neither a late
    // answer nor the other timer can report an outcome afterwards. Each one
    // that was still under way is reported, the expiring one first.
    // A maintenance command keeps waiting on its own timer.
    const bool writing = saveStep_ != 0, reading = readStep_ != 0;
    if (writing)
        OweLateReply(kBlockLive + saveStep_);
    timers_.KillTimer(kTimerWriteAnswer);
    timers_.KillTimer(kTimerReadAnswer);
    allSave_ = false;
    saveStep_ = 0;
    readStep_ = 0;
    if (timerId == kTimerWriteAnswer && writing)
        ShowMessage(kTextWriteTimeout, true);
    if (reading)
        ShowMessage(kTextReadTimeout, true);
    if (timerId == kTimerReadAnswer && writing)
        ShowMessage(kTextWriteTimeout, true);
    return true;
}

// ---------------------------------------------------------------------------
// Message boxes and the button set

void ParamEditor::ShowMessage(const std::string& text, bool enableButtonsOnClose) {
    // One box at a time: a host runs each box in its own event loop, and a box
    // opened from inside another's loop would nest without bound. A text that
    // is already up or waiting is not queued twice, which bounds the queue.
    if (openBox_) {
        Box* same = openBox_->text == text ? &*openBox_ : nullptr;
        for (Box& b : queuedBoxes_)
            if (!same && b.text == text)
                same = &b;
        if (same)
            same->enablesButtons = same->enablesButtons || enableButtonsOnClose;
        else
            queuedBoxes_.push_back({0, text, enableButtonsOnClose});
        return;
    }
    OpenBox(text, enableButtonsOnClose);
}

void ParamEditor::OpenBox(const std::string& text, bool enableButtonsOnClose) {
    // Record the box before asking for it: a host that runs the box in a nested
    // event loop calls OnMessageClosed before OpenMessage returns.
    openBox_ = Box{nextBoxId_++, text, enableButtonsOnClose};
    host_.OpenMessage(openBox_->id, text);
}

void ParamEditor::OnMessageClosed(int boxId) {
    if (!openBox_ || openBox_->id != boxId)
        return;
    const bool enable = openBox_->enablesButtons;
    openBox_.reset();
    // A box about an ended read must not free the buttons while a write or
    // command still awaits its answer; that answer's own box will.
    if (enable && !Waiting())
        SetButtons(true);
    if (!queuedBoxes_.empty()) {
        const Box next = queuedBoxes_.front();
        queuedBoxes_.pop_front();
        OpenBox(next.text, next.enablesButtons);
    }
}

void ParamEditor::SetButtons(bool enabled) {
    if (buttonsEnabled_ == enabled)
        return;
    buttonsEnabled_ = enabled;
    host_.StateChanged();
}

// ---------------------------------------------------------------------------
// Frames

void ParamEditor::SendRead(int block) {
    sink_.SendFrame(BuildFrame(kTypeRead, static_cast<uint8_t>(block)));
}

void ParamEditor::SendWrite(int block) {
    SendAwaited(BuildFrame(kTypeWrite, static_cast<uint8_t>(block), written_.Block(block),
                           static_cast<size_t>(BlockSize(block))));
}

void ParamEditor::SendCommand(uint8_t command) {
    SendAwaited(BuildFrame(kTypeWrite, kSubCommand, {command}));
}

// A write or command, whose reply names only its block: while a timed-out request of the same block may
// still be answered, the frame waits (its own timer runs on from the button press meanwhile).
void ParamEditor::SendAwaited(std::vector<uint8_t> frame) {
    if (late_.Owed(frame[2], timers_.NowMs())) {
        Log(logcat::kParams, LogLevel::Info,
            "block " + std::to_string(frame[2]) + " waits for the late answer of its timed-out request");
        heldFrame_ = std::move(frame);
        return;
    }
    sink_.SendFrame(frame);
}

void ParamEditor::SendHeldIfFree() {
    if (heldFrame_.empty() || late_.Owed(heldFrame_[2], timers_.NowMs()))
        return;
    const std::vector<uint8_t> frame = std::move(heldFrame_);
    heldFrame_.clear();
    sink_.SendFrame(frame);
}

// The awaited write or command has timed out. Written, it may still be answered; held back, it never
// went out and is dropped.
void ParamEditor::OweLateReply(int sub) {
    if (!heldFrame_.empty()) {
        heldFrame_.clear();
        return;
    }
    late_.Expect(sub, kAnswerTimeoutMs, timers_.NowMs());
}

} // namespace ambrevo
