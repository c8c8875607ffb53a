#include "params/ParamEditor.h"

#include "common/TimerService.h"
#include "common/WindowMessages.h"
#include "link/FrameCodec.h"

#include <algorithm>

namespace ambrevo {

ParamEditor::ParamEditor(ParamFrameSink& sink, TimerService& timers, ParamEditorHost& host)
    : sink_(sink), timers_(timers), host_(host) {
    RefreshEditTexts();
}

// ---------------------------------------------------------------------------
// Controls

std::string ParamEditor::EditText(int controlId) const {
    const auto it = editTexts_.find(controlId);
    return it == editTexts_.end() ? std::string() : it->second;
}

void ParamEditor::SetEditText(int controlId, std::string text) {
    if (RangeForControl(controlId))
        editTexts_[controlId] = std::move(text);
}

int ParamEditor::ListSelection(int controlId) const {
    const ListInfo* info = ListForControl(controlId);
    return info ? lists_[static_cast<int>(info->list)] : kNoSelection;
}

void ParamEditor::SetListSelection(int controlId, int index) {
    const ListInfo* info = ListForControl(controlId);
    if (!info || index < kNoSelection || index >= EntryCount(info->kind))
        return;
    lists_[static_cast<int>(info->list)] = index;
}

bool ParamEditor::ControlEnabled(int controlId) const {
    if (controlId == RangeOf(ParamField::BoostStartVoltage).controlId)
        return boostEnabled_;
    if (controlId == RangeOf(ParamField::AutoDumpTime).controlId)
        return dumpEnabled_;
    return true;
}

void ParamEditor::RefreshEditTexts() {
    for (const auto& r : kFieldRanges)
        editTexts_[r.controlId] = FieldText(values_, r.field);
}

// ---------------------------------------------------------------------------
// Reading

void ParamEditor::StartRead(const uint8_t* liveBlock) {
    if (liveBlock) {
        // boostcode: bits 14-15 of the word at offset 4; dumpflag: bit 31 of the
        // 32-bit word at offset 10, i.e. the top bit of byte 13.
        boostCode_ = (liveBlock[5] >> 6) & 0x3;
        dumpFlag_ = (liveBlock[13] & 0x80) != 0;
    }
    timers_.SetTimer(kTimerReadAnswer, kAnswerTimeoutMs);
    readStep_ = 1;
    SendRead(kBlockWind);
}

void ParamEditor::OnBlock(int blockType, const uint8_t* bytes, size_t n) {
    switch (blockType) {
    case kBlockLive:
        // Every live poll answer repeats a read that is still pending, so a lost
        // request or answer costs one poll period.
        if (readStep_ >= 1 && readStep_ <= 4)
            SendRead(10 + readStep_);
        break;
    case kBlockWind:
    case kBlockSolar:
    case kBlockLoad:
        // The step follows the block that arrived, whatever was awaited: a late
        // repeat moves it back, a stray block carries a read on.
        copy_.SetBlock(blockType, bytes, n);
        readStep_ = blockType - 9;
        SendRead(blockType + 1);
        break;
    case kBlockBattery:
        copy_.SetBlock(blockType, bytes, n);
        timers_.KillTimer(kTimerReadAnswer);
        readStep_ = 0;
        FillControls();
        host_.ShowRestored();
        break;
    default:
        break;
    }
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

bool ParamEditor::OnButton(int buttonId) {
    switch (buttonId) {
    case kButtonSaveWind:
        SaveWind();
        return true;
    case kButtonSaveSolar:
        SaveSolar();
        return true;
    case kButtonSaveLoad:
        SaveLoad();
        return true;
    case kButtonSaveBattery:
        SaveBattery();
        return true;
    case kButtonAllSave:
        AllSave();
        return true;
    case kButtonClearTotalPower:
        ClearTotalPower();
        return true;
    case kButtonOneKeyRecover:
        OneKeyRecover();
        return true;
    default:
        return false;
    }
}

void ParamEditor::SaveGroup(int block, bool all) {
    // A disabled button cannot be pressed; a call that gets here anyway while a
    // write is awaited must not start a second one over it.
    if (!buttonsEnabled_)
        return;
    // Every group's save checks all sixteen boxes: the copy is encoded whole.
    EditorValues parsed = values_;
    for (const auto& r : kFieldRanges) {
        const auto value = ParseField(r, EditText(r.controlId));
        if (!value) {
            ShowMessage(FieldMessage(r), false);
            host_.FocusControl(r.controlId);
            return;
        }
        SetField(parsed, r.field, *value);
    }
    values_ = parsed;
    allSave_ = all;
    saveStep_ = block - 10;
    EncodeSettings(values_, lists_, copy_);
    written_ = copy_;
    RefreshEditTexts(); // shows the rotation speed as it was stored
    host_.ControlsChanged();
    timers_.SetTimer(kTimerWriteAnswer, kAnswerTimeoutMs);
    SendWrite(block);
    SetButtons(false);
}

void ParamEditor::ClearTotalPower() {
    if (!buttonsEnabled_)
        return;
    SendCommand(kCommandClearTotalPower);
}

void ParamEditor::OneKeyRecover() {
    if (!buttonsEnabled_)
        return;
    SendCommand(kCommandOneKeyRecover);
    recoverPending_ = true;
}

// ---------------------------------------------------------------------------
// Answers and time-outs

void ParamEditor::OnReply(int type, int sub) {
    if (type == kTypeAccepted) {
        if (allSave_) {
            if (saveStep_ >= 1 && saveStep_ <= 3) {
                ++saveStep_;
                SendWrite(10 + saveStep_); // timer 1 runs on for the whole sequence
                SetButtons(false);
                return;
            }
            allSave_ = false;
            saveStep_ = 0;
            timers_.KillTimer(kTimerWriteAnswer);
            ShowMessage(kTextSaveSuccess, true);
            return;
        }
        timers_.KillTimer(kTimerWriteAnswer);
        saveStep_ = 0;
        // The answer's sub byte is not compared with what was written.
        const bool recover = recoverPending_;
        recoverPending_ = false;
        if (sub == kSubCommand) {
            if (recover)
                StartRead(nullptr); // the device's settings were just reset
            ShowMessage(kTextOperateSuccess, true);
        } else {
            ShowMessage(kTextSaveSuccess, true);
        }
    } else if (type == kTypeRefused) {
        timers_.KillTimer(kTimerWriteAnswer);
        allSave_ = false;
        saveStep_ = 0;
        ShowMessage(kTextConflict, true);
    }
}

bool ParamEditor::OnTimer(int timerId) {
    if (timerId != kTimerWriteAnswer && timerId != kTimerReadAnswer)
        return false;
    timers_.KillTimer(timerId);
    allSave_ = false;
    readStep_ = 0;
    saveStep_ = 0;
    ShowMessage(timerId == kTimerWriteAnswer ? kTextWriteTimeout : kTextReadTimeout, true);
    return true;
}

// ---------------------------------------------------------------------------
// Message boxes and the button set

void ParamEditor::ShowMessage(const std::string& text, bool enableButtonsOnClose) {
    // Record the box before asking for it: a host that runs the box in a nested
    // event loop calls OnMessageClosed before OpenMessage returns.
    const int id = nextBoxId_++;
    openBoxes_[id] = enableButtonsOnClose;
    host_.OpenMessage(id, text);
}

void ParamEditor::OnMessageClosed(int boxId) {
    const auto it = openBoxes_.find(boxId);
    if (it == openBoxes_.end())
        return;
    const bool enable = it->second;
    openBoxes_.erase(it);
    if (enable)
        SetButtons(true);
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
    sink_.SendFrame(BuildFrame(kTypeWrite, static_cast<uint8_t>(block), written_.Block(block),
                               static_cast<size_t>(BlockSize(block))));
}

void ParamEditor::SendCommand(uint8_t command) {
    sink_.SendFrame(BuildFrame(kTypeWrite, kSubCommand, {command}));
}

} // namespace ambrevo
