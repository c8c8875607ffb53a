#pragma once
// The parameters dialog without its window: reading the four settings blocks,
// editing them, writing one group or all four back, the two maintenance
// commands, answers and time-outs. The Qt dialog moves values between its
// widgets and this class and carries out what the host interface asks for.
#include "core/common/Result.h"
#include "core/link/FrameCodec.h"
#include "core/link/ControllerExchange.h"
#include "core/link/LateReplies.h"
#include "core/params/ParamBlocks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ambrevo {

class TimerService;

// Where the editor's request frames go (the view queues them on the link).
class ParamFrameSink {
public:
    virtual ~ParamFrameSink() = default;
    virtual void SendFrame(const std::vector<uint8_t>& frame) = 0;
};

// What the editor asks of its window.
class ParamEditorHost {
public:
    virtual ~ParamEditorHost() = default;
    // Open a modal message box (one OK button, caption "Ambrevo") and call
    // ParamEditor::OnMessageClosed(boxId) once the user has closed it. Blocks,
    // answers and timers keep arriving while it is open; the call may return at
    // once or only after the box has closed (a nested event loop): both work.
    // The editor never asks for a second box while one is open: what it has to
    // say meanwhile waits and is asked for once the open box has closed.
    virtual void OpenMessage(int boxId, const std::string& text) = 0;
    // Move the keyboard focus to an edit box (after a refused value).
    virtual void FocusControl(int controlId) = 0;
    // Edit texts or list selections changed: pull them again.
    virtual void ControlsChanged() = 0;
    // The button set, the two conditional edit boxes, the gauge or the level
    // label changed: pull them again.
    virtual void StateChanged() = 0;
    // A read has completed: show the dialog in its normal, restored state, even
    // if the user had closed it meanwhile.
    virtual void ShowRestored() = 0;
};

// The window's ids of the dialog's controls. The editor addresses controls by the ids its window
// gives them; the window hands it this map, so that the numbering stays the window's own.
struct ParamControlIds {
    std::array<int, kFieldCount> fields; // the edit boxes, in ParamField order
    std::array<int, kListCount> lists;   // the lists, in ParamList order
    std::array<int, 4> saveButtons;      // the SAVE buttons, in kGroups order
    int allSave;
    int oneKeyRecover;
    int clearTotalPower;
    int close;
};

// The dialog's own timer for a maintenance command's answer (timers 1 and 2
// are the write and the read, see WindowMessages.h).
constexpr int kTimerCommandAnswer = 3;

class ParamEditor {
public:
    static constexpr int kAnswerTimeoutMs = 3000;
    // A settings read request counts as lost, and is repeated on the next live
    // block, only this long after it was sent. Shorter, a slow controller gets
    // the same request again and again and its late answers pile up; longer, a
    // lost answer could not be asked for again within the read's 3000 ms. The
    // same span as the headless programs' request engine.
    static constexpr int kReadRepeatAfterMs = ControllerExchange::kReadRepeatMs;

    ParamEditor(ParamFrameSink& sink, TimerService& timers, ParamEditorHost& host,
                const ParamControlIds& ids);

    // --- controls, by control id -------------------------------------------------
    // Edit boxes (the sixteen of the range table): their current text. Setting
    // the text of any other id fails with BadInput and changes nothing.
    std::string EditText(int controlId) const;
    Status SetEditText(int controlId, std::string text);
    // Lists: the selected entry index, kNoSelection for none. An unknown id or an
    // index the list does not have fails with BadInput and changes nothing.
    int ListSelection(int controlId) const;
    Status SetListSelection(int controlId, int index);
    // The id of a field's edit box and of a list.
    int ControlOf(ParamField field) const { return ids_.fields[static_cast<int>(field)]; }
    int ControlOf(ParamList list) const { return ids_.lists[static_cast<int>(list)]; }

    // --- inbound -------------------------------------------------------------------
    // Starts reading the four blocks. liveBlock is the stored live block
    // (kLiveBlockSize bytes) when the user opens the dialog; nullptr when the
    // editor restarts a read itself.
    void StartRead(const uint8_t* liveBlock);
    // A stored block of type 10..14 (no bytes needed for 10).
    void OnBlock(int blockType, const uint8_t* bytes = nullptr, size_t n = 0);
    // A command answer: type byte and sub byte.
    void OnReply(int type, int sub);
    // A timer expired. Returns false for a timer that is not the editor's.
    bool OnTimer(int timerId);
    // The message box opened with this id was closed.
    void OnMessageClosed(int boxId);
    // The view's battery level (0..127, unclamped) while the dialog is visible.
    void SetBatteryLevel(int level);

    // Buttons.
    void SaveWind() { SaveGroup(kBlockWind, false); }
    void SaveSolar() { SaveGroup(kBlockSolar, false); }
    void SaveLoad() { SaveGroup(kBlockLoad, false); }
    void SaveBattery() { SaveGroup(kBlockBattery, false); }
    void AllSave() { SaveGroup(kBlockWind, true); }
    void ClearTotalPower();
    void OneKeyRecover();
    // Dispatches a button id (the four SAVE buttons, ALL SAVE and the two
    // commands); BadInput for any other id.
    Status OnButton(int buttonId);

    // --- state ---------------------------------------------------------------------
    // The button set as a whole: off while a write or command awaits its answer
    // and until the box that reports the answer is closed.
    bool ButtonsEnabled() const { return buttonsEnabled_; }
    // The boost start voltage and auto dump time boxes depend on the live block
    // of the last menu read; the four SAVE buttons and ALL SAVE also need a
    // completed read, so that the starting values are never written; the other
    // buttons follow the button set; every other control is always enabled.
    bool ControlEnabled(int controlId) const;
    // A read has filled the controls with the controller's settings.
    bool Filled() const { return filled_; }
    int BatteryLevel() const { return batteryLevel_; } // stored, unclamped
    int GaugeLevel() const { return gaugeLevel_; }     // what the gauge was last given
    const std::string& LevelLabel() const { return levelLabel_; }
    int ReadStep() const { return readStep_; }
    int SaveStep() const { return saveStep_; }
    bool AllSaveRunning() const { return allSave_; }
    // The maintenance command awaiting its answer (kCommand...), 0 for none.
    int CommandPending() const { return command_; }
    bool RecoverPending() const { return command_ == kCommandOneKeyRecover; }
    int OpenMessageCount() const { return openBox_ ? 1 : 0; }

    const SettingsBlocks& Settings() const { return copy_; }
    // The blocks as encoded when SAVE was pressed: what the writes carry.
    const SettingsBlocks& Written() const { return written_; }
    const EditorValues& Values() const { return values_; }
    const ListSelections& Lists() const { return lists_; }

private:
    const FieldRange* RangeForControl(int controlId) const;
    const ListInfo* ListForControl(int controlId) const;
    void SaveGroup(int block, bool all);
    void StartCommand(uint8_t command);
    bool Waiting() const { return saveStep_ != 0 || command_ != 0; }
    void EndWaiting();
    void RequestBlock(int block);
    void SendRead(int block);
    void SendWrite(int block);
    void SendCommand(uint8_t command);
    void SendAwaited(std::vector<uint8_t> frame);
    void SendHeldIfFree();
    void OweLateReply(int sub);
    void FillControls();
    void RefreshEditTexts();
    void ShowMessage(const std::string& text, bool enableButtonsOnClose);
    void OpenBox(const std::string& text, bool enableButtonsOnClose);
    void SetButtons(bool enabled);

    ParamFrameSink& sink_;
    TimerService& timers_;
    ParamEditorHost& host_;
    const ParamControlIds ids_;

    SettingsBlocks copy_;
    // A settings block that arrives while a save runs (a late repeat of a read)
    // replaces the copy, so the writes take their bytes from this snapshot: the
    // device gets what the user saved, never the block it just sent back.
    SettingsBlocks written_;
    EditorValues values_;
    ListSelections lists_ = NoSelections();
    std::map<int, std::string> editTexts_;

    int readStep_ = 0; // 1..4: block kBlockLive + step awaited
    int saveStep_ = 0; // 1..4: block kBlockLive + step being written
    bool allSave_ = false;
    int command_ = 0; // payload byte of the command awaiting its answer
    bool filled_ = false;
    // When the read request for blocks 11..14 was last sent and is still
    // unanswered, by block - 11; -1 when none is on its way.
    std::array<long long, 4> requestSentAt_{-1, -1, -1, -1};
    int boostCode_ = 0;
    bool dumpFlag_ = false;
    bool boostEnabled_ = true;
    bool dumpEnabled_ = true;
    bool buttonsEnabled_ = true;

    int batteryLevel_ = 30;
    int gaugeLevel_ = 30;
    std::string levelLabel_ = "100%"; // the label's text in the dialog template

    // At most one box is open; what comes meanwhile waits for it to close.
    struct Box {
        int id = 0;
        std::string text;
        bool enablesButtons = false; // closing it enables the button set
    };
    // Replies still owed by a write or command that timed out on the line: such a late reply is the
    // answer of nothing the dialog sent afterwards. A write or command of the same block waits for it
    // (or for its window's end) in heldFrame_ before it is sent, so that its own reply cannot be
    // mistaken for it.
    LateReplies late_;
    std::vector<uint8_t> heldFrame_;

    std::optional<Box> openBox_;
    std::deque<Box> queuedBoxes_;
    int nextBoxId_ = 1;
};

// Texts the editor shows.
inline constexpr const char* kTextSaveSuccess = "Save Data Success!";
inline constexpr const char* kTextOperateSuccess = "Operate Success!";
inline constexpr const char* kTextConflict =
    "Setting Conflict!Please Make Device Back to Main Interface!\nOr Wait For 30 Seconds,Try Again!";
inline constexpr const char* kTextWriteTimeout =
    "Setting Over-Time!Please Try Again!\nOr Check The Series Port!";
inline constexpr const char* kTextReadTimeout = "Device No Answer.Please Check The Series Port!";
inline constexpr const char* kTextCommandTimeout = "The controller did not answer.";

} // namespace ambrevo
