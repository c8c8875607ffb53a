#pragma once
// The controller's settings under stable snake_case names, for front ends that
// take them as text (a shell command, a configuration file): their values in
// the parameters dialog's units, parsing and range checks with the dialog's
// own table and messages, and changing named settings in a copy of the four
// blocks without touching any other bit.
#include "core/common/DeviceBlocks.h"
#include "core/common/Result.h"
#include "headless/service/ControllerAccess.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ambrevo::service {

enum class SettingKind {
    Number, // an edit box of the dialog: range row, unit
    Switch, // "on" / "off"
    Mode,   // load output mode 1..9
    Delay,  // whole hours 0..24
};

struct SettingName {
    const char* key;
    SettingField field;
    SettingKind kind;
    const char* unit; // empty for none
};

// Every setting of the four blocks, in block order.
extern const std::array<SettingName, 28> kSettingNames;

// nullptr for a name that is no setting.
const SettingName* FindSetting(std::string_view key);

// A setting's value as the dialog shows it: "12.5", "990", "on", "3". Numbers
// and modes are valid JSON numbers; switches are words.
std::string SettingText(const SettingsBlocks& blocks, const SettingName& setting);

// Every setting in one JSON object on one line, by name: numbers and modes as numbers, switches as
// "on" / "off". What `params get --json` prints and the logger publishes.
std::string SettingsJson(const SettingsBlocks& blocks);

// "name=value", checked: an unknown name, a missing '=' or a value outside the
// dialog's range is BadInput with a message that says what is allowed (for an
// edit box, the dialog's own message). `raw` is what the block stores.
struct Assignment {
    const SettingName* setting = nullptr;
    uint32_t raw = 0;
    std::string given;    // the value as it was given
    std::string storedAs; // non-empty when the controller stores it rounded: what it then holds ("600")
};
Result<Assignment> ParseAssignment(std::string_view text);

// "peak_limit_rotation_speed: 605 -> stored as 600" for a value stored rounded, else empty.
std::string RoundingNote(const Assignment& assignment);

// BadInput when a setting is named twice: which of the two values was meant is not for the tool to guess.
Status CheckDistinct(const std::vector<Assignment>& assignments);

// The dialog offers two settings only while the live block allows them: the boost start voltage not
// with boostcode 1, the auto dump time only with dumpflag set. BadInput names one the controller's
// current reading leaves out.
Status CheckOffered(const std::vector<Assignment>& assignments, const LiveFields& live);
// The same on a fresh live reading of the controller, asked for only when an assignment names one of
// the two settings: the failed read's error, or CheckOffered's.
Status CheckOfferedNow(ControllerAccess& controller, const std::vector<Assignment>& assignments, int timeoutMs);
// Whether the dialog offers `setting` with the controller's live block as it is.
bool Offered(const SettingName& setting, const LiveFields& live);

// Stores the assignments in the copy, each only in its own bits; returns the
// settings blocks whose bytes differ afterwards, in block order.
std::vector<int> ApplyAssignments(SettingsBlocks& blocks, const std::vector<Assignment>& assignments);

// A write request frame for one block of the copy.
std::vector<uint8_t> WriteFrame(const SettingsBlocks& blocks, int block);

// The whole change on a controller: reads the four blocks, applies the
// assignments, writes each block that changed (and only those), then reads
// the blocks again and compares what was written. With dryRun nothing is
// written: the frames that would be are returned.
//
// Before anything is written the change must keep the settings consistent (the rules of
// params/SettingRules.h, checked on the settings as they will be): a change that breaks a rule is
// BadInput naming it, unless `force` is set, in which case it is written anyway and the rules it
// overrode are listed in `overridden`. A setting named twice is BadInput too.
struct SettingsUpdate {
    std::vector<int> changedBlocks;
    std::vector<std::vector<uint8_t>> frames; // written or, dry run, to be written
    SettingsBlocks before, after;
    std::vector<std::string> overridden; // force only: the messages of the rules written over
};
struct UpdateOptions {
    bool dryRun = false;
    bool force = false;
    int timeoutMs = 3000;
};
Result<SettingsUpdate> UpdateSettings(ControllerAccess& controller, const std::vector<Assignment>& assignments,
                                      const UpdateOptions& options);
// The same without force.
Result<SettingsUpdate> UpdateSettings(ControllerAccess& controller,
                                      const std::vector<Assignment>& assignments, bool dryRun, int timeoutMs);

// What a change does in the user's terms, one line per setting whose stored value differs, in table
// order: "load2_delay_off: 6 h -> 5 h".
std::vector<std::string> ChangeLines(const SettingsBlocks& before, const SettingsBlocks& after);

// A block as a client that speaks raw blocks (the logger's control socket) asks to write it, checked
// as a named change is: the result is the current settings with every named setting of that block
// taken from `bytes` and the reserved bits as the controller last reported them. Each setting the
// block changes must be a value `params set` could write (the dialog's range, a mode 1..9, a delay of
// at most 24 h), and the settings as they will be must keep the rules unless overrideRules is set.
// BadInput names the setting or the rule.
Result<SettingsBlocks> CheckBlockWrite(const SettingsBlocks& current, int block, std::span<const uint8_t> bytes,
                                       bool overrideRules);

} // namespace ambrevo::service
