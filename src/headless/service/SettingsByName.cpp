/*
 * Maps named, text-valued settings onto the four settings blocks through the parameters dialog's
 * own decoder, encoder and range table. Values are read by decoding a scratch copy of the blocks,
 * and a value is parsed by setting it in a dialog view and encoding that view. UpdateSettings
 * chains the pieces: it checks for duplicates, reads the blocks, applies the assignments to a
 * copy, orders the changed blocks, checks the rules and then writes and reads back.
 * CheckBlockWrite runs raw block writes through the same parse, so both paths accept the same
 * values.
 */
#include "headless/service/SettingsByName.h"

#include "core/common/JsonString.h"

#include "core/link/FrameCodec.h"
#include "core/params/ParamBlocks.h"
#include "core/params/SettingRules.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace ambrevo::service {

using K = SettingKind;
using F = SettingField;

// Table order sets the output order of SettingsJson and ChangeLines; FindSetting matches keys
// exactly and case-sensitively, and returns addresses into this array.
const std::array<SettingName, 28> kSettingNames = {{
    {"max_limit_voltage", F::MaxLimitVoltage, K::Number, "V"},
    {"wind_charge_switch", F::WindCharge, K::Switch, ""},
    {"peak_limit_current", F::PeakLimitCurrent, K::Number, "A"},
    {"manual_brake", F::ManualBrake, K::Switch, ""},
    {"peak_limit_rotation_speed", F::PeakLimitRotate, K::Number, "r/min"},
    {"mppt", F::Mppt, K::Switch, ""},
    {"boost_start_voltage", F::BoostStartVoltage, K::Number, "V"},
    {"auto_dump_time", F::AutoDumpTime, K::Number, "min"},
    {"magnetic_pole_number", F::MagneticPoles, K::Number, ""},
    {"light_control_on_voltage", F::LightControlOn, K::Number, "V"},
    {"light_control_off_voltage", F::LightControlOff, K::Number, "V"},
    {"solar_charge_switch", F::SolarCharge, K::Switch, ""},
    {"load1_output_mode", F::Load1Mode, K::Mode, ""},
    {"load1_output_switch", F::Load1Switch, K::Switch, ""},
    {"load1_delay_on", F::Load1DelayOn, K::Delay, "h"},
    {"load1_delay_off", F::Load1DelayOff, K::Delay, "h"},
    {"load2_output_mode", F::Load2Mode, K::Mode, ""},
    {"load2_output_switch", F::Load2Switch, K::Switch, ""},
    {"load2_delay_on", F::Load2DelayOn, K::Delay, "h"},
    {"load2_delay_off", F::Load2DelayOff, K::Delay, "h"},
    {"battery_rated_capacity", F::BatteryCapacity, K::Number, "Ah"},
    {"low_voltage_point", F::LowVoltage, K::Number, "V"},
    {"low_voltage_recover_point", F::LowVoltageRecover, K::Number, "V"},
    {"full_voltage_point", F::FullVoltage, K::Number, "V"},
    {"full_voltage_recover_point", F::FullVoltageRecover, K::Number, "V"},
    {"float_voltage_point", F::FloatVoltage, K::Number, "V"},
    {"overload_protect_voltage", F::OverloadProtect, K::Number, "V"},
    {"overload_protect_recover_voltage", F::OverloadProtectRecover, K::Number, "V"},
}};

namespace {

// The dialog's view of a copy. Decoding normalises a scratch copy (mode 0 is
// shown as 9, delays past 24 as 24), never the caller's.
struct DialogView {
    EditorValues values;
    ListSelections lists = NoSelections();
    explicit DialogView(const SettingsBlocks& blocks) {
        SettingsBlocks scratch = blocks;
        DecodeSettings(scratch, values, lists);
    }
};

// Every parse or check failure here is BadInput with code 0 and only a message.
Error BadValue(std::string text) {
    return Error{ErrorCode::BadInput, 0, std::move(text), {}};
}

std::string Lower(std::string_view text) {
    std::string s(text);
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The whole text must be a base-10 integer within lo..hi inclusive: "3h", " 3" and "+3" all fail
// because from_chars takes no spaces or plus sign and must consume every character.
bool ParseWhole(std::string_view text, int lo, int hi, int& out) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// What the dialog's encoder stores for a value, so that the rounding of the
// rotation speed and the tenths of the voltages are the dialog's.
uint32_t EncodedRaw(SettingField field, const EditorValues& values, const ListSelections& lists) {
    // The field's bits are encoded into a default-constructed SettingsBlocks, so only that field's
    // value is meaningful in the result.
    EditorValues v = values;
    SettingsBlocks scratch;
    EncodeSettings(v, lists, scratch);
    return scratch.Get(field);
}

std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return std::string(text);
}

// Returns `from` with block `block` replaced by the bytes of that block in `to`.
SettingsBlocks WithBlock(const SettingsBlocks& from, const SettingsBlocks& to, int block) {
    SettingsBlocks s = from;
    s.SetBlock(block, to.Block(block), size_t(BlockSize(block)));
    return s;
}

// The order to write the changed blocks in: block order, unless a state between two writes would
// break a rule that neither end breaks (moving from a 24 V to a 12 V battery lowers the maximum
// limit voltage in block 11 below the full-voltage point that block 14 lowers only after it); then
// the first order in which no step breaks one. The controller never holds a contradiction the user
// did not ask for, and a logger that checks each write has nothing to refuse.
std::vector<int> WriteOrder(const SettingsBlocks& before, const SettingsBlocks& after, std::vector<int> blocks) {
    // Orders are tried from sorted block order through every permutation. Only the states left
    // between writes are checked, because the final state is the caller's `after`, which
    // UpdateSettings checks separately. For example, with blocks {11, 14}, if writing 11 first
    // leaves a breach, 14 then 11 is tried. If no order is clean, plain block order is returned.
    std::sort(blocks.begin(), blocks.end());
    const std::vector<int> blockOrder = blocks;
    do {
        SettingsBlocks state = before;
        bool clean = true;
        for (size_t i = 0; clean && i + 1 < blocks.size(); ++i) {
            const SettingsBlocks next = WithBlock(state, after, blocks[i]);
            clean = RulesBrokenByChange(state, next).empty();
            state = next;
        }
        if (clean)
            return blocks;
    } while (std::next_permutation(blocks.begin(), blocks.end()));
    return blockOrder;
}

} // namespace

// Switch values are quoted, while numbers, modes and delays go in bare because SettingText already
// gives them as JSON numbers. The ", " separator is added once j holds more than the "{".
std::string SettingsJson(const SettingsBlocks& blocks) {
    std::string j = "{";
    for (const SettingName& name : kSettingNames) {
        const std::string value = SettingText(blocks, name);
        j += (j.size() > 1 ? ", " : "") + JsonString(name.key) + ": " +
             (name.kind == SettingKind::Switch ? JsonString(value) : value);
    }
    return j + "}";
}

const SettingName* FindSetting(std::string_view key) {
    for (const SettingName& s : kSettingNames)
        if (key == s.key)
            return &s;
    return nullptr;
}

// Each call decodes the whole block set again, so SettingsJson runs 28 full decodes. A delay is
// returned as its selection, which is the hours, and a mode as its 0-based selection plus one.
std::string SettingText(const SettingsBlocks& blocks, const SettingName& setting) {
    const DialogView view(blocks);
    if (setting.kind == K::Number)
        return FieldText(view.values, FindFieldRange(setting.field)->field);
    const int selection = view.lists[static_cast<size_t>(FindListInfo(setting.field)->list)];
    switch (setting.kind) {
    case K::Switch:
        return selection == 1 ? "on" : "off";
    case K::Mode:
        // A mode past 9 has no entry in the dialog: shown as the controller stores it.
        return selection == kNoSelection ? std::to_string(blocks.Get(setting.field))
                                         : std::to_string(selection + 1);
    default:
        return std::to_string(selection);
    }
}

// The key ends at the first '=', so a value may itself contain '='. The key is neither trimmed nor
// lower-cased.
Result<Assignment> ParseAssignment(std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return BadValue("'" + std::string(text) + "' is not NAME=VALUE");
    const std::string_view key = text.substr(0, eq), value = text.substr(eq + 1);
    const SettingName* setting = FindSetting(key);
    if (!setting)
        return BadValue("unknown setting '" + std::string(key) + "'; 'params get' lists them");

    // The view starts from default blocks, because only the named field's encoded bits are taken
    // from it.
    DialogView view{SettingsBlocks{}};
    const std::string prefix = std::string(key) + ": ";
    if (setting->kind == K::Number) {
        const FieldRange& range = *FindFieldRange(setting->field);
        const auto parsed = ParseField(range, value);
        if (!parsed)
            return BadValue(prefix + FieldMessage(range));
        SetField(view.values, range.field, *parsed);
        // Only numbers are trimmed. Switch, mode and delay values must come without surrounding
        // blanks, since they are compared or parsed as given.
        Assignment a{setting, EncodedRaw(setting->field, view.values, view.lists), Trimmed(value), {}};
        // What the controller will hold, as the dialog shows it, against the exact value given: the
        // rotation speed is kept in 10 r/min, the voltages in whole tenths.
        SettingsBlocks stored;
        stored.Set(setting->field, a.raw);
        // The stored raw value is decoded again, and storedAs is set when that decoded value
        // differs from the parsed one; RoundingNote then reports the difference.
        const DialogView back(stored);
        // Digits past the sixth decimal do not reach the parsed value: they are looked for in the text.
        const size_t point = a.given.find('.');
        // For example, "12.5000001" has a non-zero digit seven places past the point, so it is
        // reported as stored as "12.5"; "12.5000000" is not.
        const bool pastMicros = point != std::string::npos && point + 7 < a.given.size() &&
                                a.given.find_first_not_of('0', point + 7) != std::string::npos;
        if (GetField(back.values, range.field) != *parsed || pastMicros)
            a.storedAs = FieldText(back.values, range.field);
        return a;
    }
    // A reference into the view's list selections: what the switch below puts here is what
    // EncodedRaw then encodes.
    int& selection = view.lists[static_cast<size_t>(FindListInfo(setting->field)->list)];
    int n = 0;
    switch (setting->kind) {
    case K::Switch: {
        const std::string word = Lower(value);
        if (word != "on" && word != "off")
            return BadValue(prefix + "please enter on or off.");
        // Matching is case-insensitive through Lower: "ON" and "Off" are accepted.
        selection = word == "on" ? 1 : 0;
        break;
    }
    case K::Mode:
        if (!ParseWhole(value, 1, 9, n))
            return BadValue(prefix + "please enter a mode from 1 to 9.");
        // Modes 1..9 become selections 0..8; SettingText adds the one back.
        selection = n - 1;
        break;
    default:
        if (!ParseWhole(value, 0, kMaxDelayHours, n))
            return BadValue(prefix + "please enter whole hours from 0 to " + std::to_string(kMaxDelayHours) +
                            ".");
        selection = n;
        break;
    }
    return Assignment{setting, EncodedRaw(setting->field, view.values, view.lists), std::string(value), {}};
}

std::string RoundingNote(const Assignment& a) {
    if (a.storedAs.empty())
        return {};
    return std::string(a.setting->key) + ": " + a.given + " -> stored as " + a.storedAs;
}

// Pointer comparison works because every setting pointer comes from kSettingNames. The first
// repeated pair found is reported, with the earlier value first.
Status CheckDistinct(const std::vector<Assignment>& assignments) {
    for (size_t i = 0; i < assignments.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (assignments[i].setting == assignments[j].setting)
                return BadValue(std::string(assignments[i].setting->key) + " is given twice (" +
                                assignments[j].given + " and " + assignments[i].given + "); give it once");
    return {};
}

Status CheckOffered(const std::vector<Assignment>& assignments, const LiveFields& live) {
    for (const Assignment& a : assignments) {
        // Checks stop at the first assignment the live reading rules out.
        if (a.setting->field == SettingField::BoostStartVoltage && live.boostcode == 1)
            return BadValue(std::string(a.setting->key) +
                            ": the controller does not let the boost start voltage be set (boost code 1)");
        if (a.setting->field == SettingField::AutoDumpTime && !live.dumpflag)
            return BadValue(std::string(a.setting->key) +
                            ": the controller does not let the auto dump time be set (dump flag clear)");
    }
    return {};
}

Status CheckOfferedNow(ControllerAccess& controller, const std::vector<Assignment>& assignments,
                       int timeoutMs) {
    // The live block is read only when one of the two conditional settings is named, so other
    // changes cost no extra controller read.
    const bool conditional = std::any_of(assignments.begin(), assignments.end(), [](const Assignment& a) {
        return a.setting->field == SettingField::BoostStartVoltage ||
               a.setting->field == SettingField::AutoDumpTime;
    });
    if (!conditional)
        return {};
    Result<LiveFields> live = controller.ReadLive(timeoutMs);
    if (!live)
        return live.error();
    return CheckOffered(assignments, live.value());
}

bool Offered(const SettingName& setting, const LiveFields& live) {
    // A placeholder assignment whose raw value CheckOffered never looks at.
    return CheckOffered({Assignment{&setting, 0, {}, {}}}, live).ok();
}

std::vector<int> ApplyAssignments(SettingsBlocks& blocks, const std::vector<Assignment>& assignments) {
    const SettingsBlocks before = blocks;
    // Assignments are applied in order, so a repeated field keeps the last value; UpdateSettings
    // refuses repeats before this point.
    for (const Assignment& a : assignments)
        blocks.Set(a.setting->field, a.raw);
    std::vector<int> changed;
    // Blocks are compared byte by byte, so an assignment equal to the current value leaves its
    // block out and causes no write.
    for (int b = kFirstSettingsBlock; b <= kLastBlock; ++b)
        if (!std::equal(blocks.Block(b), blocks.Block(b) + BlockSize(b), before.Block(b)))
            changed.push_back(b);
    return changed;
}

std::vector<uint8_t> WriteFrame(const SettingsBlocks& blocks, int block) {
    return BuildFrame(kTypeWrite, static_cast<uint8_t>(block), blocks.Block(block),
                      static_cast<size_t>(BlockSize(block)));
}

Result<SettingsUpdate> UpdateSettings(ControllerAccess& controller,
                                      const std::vector<Assignment>& assignments, bool dryRun,
                                      int timeoutMs) {
    return UpdateSettings(controller, assignments, UpdateOptions{dryRun, false, timeoutMs});
}

Result<SettingsUpdate> UpdateSettings(ControllerAccess& controller, const std::vector<Assignment>& assignments,
                                      const UpdateOptions& options) {
    // Duplicates are refused before the controller is read at all.
    if (Status distinct = CheckDistinct(assignments); !distinct)
        return distinct.error();
    const int timeoutMs = options.timeoutMs;
    Result<SettingsBlocks> current = controller.ReadSettings(timeoutMs);
    if (!current)
        return current.error();
    SettingsUpdate update;
    update.before = current.value();
    update.after = update.before;
    // ApplyAssignments runs before WriteOrder's body, so `update.after` already holds the new
    // values when the order is worked out.
    update.changedBlocks = WriteOrder(update.before, update.after, ApplyAssignments(update.after, assignments));
    for (int block : update.changedBlocks)
        update.frames.push_back(WriteFrame(update.after, block));
    // The end-to-end rule check comes before the dry-run return, so a dry run is refused, or lists
    // what it overrides, just as a real write would be.
    const std::vector<RuleBreach> broken = RulesBrokenByChange(update.before, update.after);
    if (!broken.empty() && !options.force)
        return BadValue("refused: " + BreachText(broken) + "; --force writes it anyway");
    for (const RuleBreach& b : broken)
        update.overridden.push_back(b.message);
    // A change that leaves every byte as it is returns here, with no write and no read-back.
    if (options.dryRun || update.changedBlocks.empty())
        return update;

    // The destructor clears the rule override on every return path below, the error returns
    // included.
    struct Reset {
        ControllerAccess& c;
        ~Reset() { c.OverrideRules(false); }
    } reset{controller};
    SettingsBlocks state = update.before;
    for (int block : update.changedBlocks) {
        const SettingsBlocks next = WithBlock(state, update.after, block);
        // A controller that checks each write itself (the logger's socket) is told when a rule is
        // written over on purpose: the user's --force, or a state between two writes that no order
        // avoids, when the end state has been checked here.
        controller.OverrideRules(!broken.empty() || !RulesBrokenByChange(state, next).empty());
        const Status written = controller.WriteBlock(
            block, std::span<const uint8_t>(update.after.Block(block), size_t(BlockSize(block))), timeoutMs);
        // A failed write returns at once; blocks written before it remain written on the
        // controller.
        if (!written)
            return written.error();
        state = next;
    }
    Result<SettingsBlocks> readBack = controller.ReadSettings(timeoutMs);
    if (!readBack)
        return readBack.error();
    // Only the changed blocks are compared with the read-back.
    for (int block : update.changedBlocks) {
        if (std::equal(update.after.Block(block), update.after.Block(block) + BlockSize(block),
                       readBack.value().Block(block)))
            continue;
        return Error{ErrorCode::Mismatch,
                     0,
                     "block " + std::to_string(block) + " reads back differently from what was written",
                     {}};
    }
    return update;
}

std::vector<std::string> ChangeLines(const SettingsBlocks& before, const SettingsBlocks& after) {
    std::vector<std::string> lines;
    for (const SettingName& name : kSettingNames) {
        // Raw values are compared, so a change in reserved bits alone yields no line. The unit
        // follows both sides and is omitted for switches.
        if (before.Get(name.field) == after.Get(name.field))
            continue;
        const std::string unit = *name.unit ? std::string(" ") + name.unit : std::string();
        std::string from = SettingText(before, name), to = SettingText(after, name);
        if (from == to) {
            // Two stored values the dialog shows alike (rotation fields past 100 all show as 999).
            from += " (stored " + std::to_string(before.Get(name.field)) + ")";
            to += " (stored " + std::to_string(after.Get(name.field)) + ")";
        }
        lines.push_back(std::string(name.key) + ": " + from + unit + " -> " + to + unit);
    }
    return lines;
}

// A block number outside the settings blocks, or a byte count other than that block's size, is
// refused before anything is decoded.
Result<SettingsBlocks> CheckBlockWrite(const SettingsBlocks& current, int block, std::span<const uint8_t> bytes,
                                       bool overrideRules) {
    if (block < kFirstSettingsBlock || block > kLastBlock || bytes.size() != size_t(BlockSize(block)))
        return BadValue("block " + std::to_string(block) + " is no settings block of that size");
    SettingsBlocks asked = current;
    std::copy(bytes.begin(), bytes.end(), asked.Block(block));
    // Only the named fields are copied from `asked`, so the reserved bits in `bytes` are dropped
    // and the current ones kept.
    SettingsBlocks after = current; // reserved bits as read
    for (const SettingName& name : kSettingNames) {
        if (static_cast<int>(FactsOf(name.field).block) != block || asked.Get(name.field) == current.Get(name.field))
            continue;
        // The one decode and range check of named values: the value as the dialog would show it must
        // parse and store back as exactly these bits.
        const std::string text = SettingText(asked, name);
        // For example, a delay byte of 30 is shown as "24", parses back to 24's raw value and is
        // refused as no value params set writes. A mode past 9 fails the 1..9 parse.
        Result<Assignment> parsed = ParseAssignment(std::string(name.key) + "=" + text);
        if (!parsed)
            return parsed.error();
        if (parsed.value().raw != asked.Get(name.field))
            return BadValue(std::string(name.key) + ": stored value " + std::to_string(asked.Get(name.field)) +
                            " is none that params set writes");
        after.Set(name.field, asked.Get(name.field));
    }
    // The rules are checked on `after`, which carries the current reserved bits, against the
    // current settings.
    if (!overrideRules)
        if (const std::vector<RuleBreach> broken = RulesBrokenByChange(current, after); !broken.empty())
            return BadValue("refused: " + BreachText(broken));
    return after;
}

} // namespace ambrevo::service
