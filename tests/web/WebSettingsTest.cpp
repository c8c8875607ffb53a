// The web dashboard's settings answers against the simulator on a pseudo-terminal, through the same
// controller access `params set` uses: what is read, what a preview shows, what a change writes
// (seen in the simulator's wire log) and reads back, and the refusals, held to the command's words.
#include "cli/CliProcess.h"
#include "core/link/FrameCodec.h"
#include "core/link/MapPortResolver.h"
#include "desktop/resources/Template2130.h"
#include "fleet/JsonValue.h"
#include "headless/service/DirectController.h"
#include "headless/service/EventLoop.h"
#include "headless/service/SettingsByName.h"
#include "headless/web/WebData.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace ambrevo::testing {
namespace {

using namespace std::chrono_literals;
using web::HttpResponse;

// When the body is not JSON, the expectation fails and a default JsonValue comes back, so the test
// goes on and its later lookups fail in place.
JsonValue Parsed(const HttpResponse& r) {
    const std::optional<JsonValue> v = JsonReader::Parse(r.body);
    EXPECT_TRUE(v.has_value()) << r.body;
    return v.value_or(JsonValue{});
}

// Gathers the text of each list item, so "lines" and "notes" can be compared as plain string
// vectors.
std::vector<std::string> Texts(const JsonValue& list) {
    std::vector<std::string> out;
    for (const JsonValue& v : list.items)
        out.push_back(v.text);
    return out;
}

// The simulator behind COM7, logging every frame, and the controller access of a program that owns
// the port. The access is opened by the test, after any command-line run it compares with.
class WebSettingsOnSim : public ::testing::Test {
protected:
    // The test fails here when AMBREVO_SIM is unset. COM7 is mapped to the temp-dir link, so
    // Open(7) reaches the simulator, which logs every frame to wire.
    void SetUp() override {
        ASSERT_FALSE(test::SimExecutable().empty()) << "AMBREVO_SIM is not set";
        link = dir.File("com7");
        wire = dir.File("wire.log");
        resolver = std::make_unique<MapPortResolver>("COM7=" + link);
        ASSERT_TRUE(sim.StartOnLink(link, {"--wire-log", wire}));
    }
    // The controller is dropped first, while the simulator it talks to is still running.
    void TearDown() override {
        controller.reset();
        sim.Stop();
    }
    // Opened lazily, so a test can run the command-line tool on the port before this program holds
    // it. After controller.reset() the next call opens a fresh access, and a failed Open is only
    // reported, not fatal.
    service::DirectController& Controller() {
        if (!controller) {
            controller = std::make_unique<service::DirectController>(*loop, *resolver);
            EXPECT_TRUE(controller->Open(7).ok());
        }
        return *controller;
    }
    // Re-reads the whole log on each call; the simulator may append after a request returns, so
    // callers poll with WaitFor.
    std::string Wire() const {
        std::ifstream f(wire);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // The frames the simulator received that write a settings block.
    std::vector<std::string> Writes() const {
        // A line counts when it starts with "> " (a frame the simulator received), then the hex of
        // frame start, write type and one settings block number. The prefix is cut off so entries
        // compare directly with FrameHex output.
        std::vector<std::string> out;
        std::istringstream lines(Wire());
        for (std::string line; std::getline(lines, line);)
            for (int block = kFirstSettingsBlock; block <= kLastBlock; ++block)
                if (line.rfind("> " + FrameHex({kFrameStart, kTypeWrite, uint8_t(block)}), 0) == 0)
                    out.push_back(line.substr(2));
        return out;
    }
    // Sends a console command to the simulator and fails the test unless it answers a line within
    // 5 s.
    void SimCommand(const std::string& command) {
        sim.Send(command);
        ASSERT_TRUE(sim.ReadLine(5s).has_value());
    }

    test::TempDir dir{"ambrevo-websettings"};
    std::string link, wire;
    test::SimProcess sim;
    std::unique_ptr<service::EventLoop> loop = std::move(service::EventLoop::Create().value());
    std::unique_ptr<MapPortResolver> resolver;
    std::unique_ptr<service::DirectController> controller;
};

TEST_F(WebSettingsOnSim, EverySettingIsReadWithTheDialogsTextsRangeAndWhetherItIsOffered) {
    // Run before Controller() is first used, so the command-line tool opens the port while nothing
    // else holds it.
    const ToolRun get = Tool({"params", "get", "--port", link, "--json"});
    ASSERT_EQ(get.code, 0) << get.err;
    const HttpResponse r = web::SettingsResponse(Controller());
    ASSERT_EQ(r.status, 200) << r.body;
    const JsonValue j = Parsed(r);
    // The values are what `params get --json` prints.
    EXPECT_EQ(r.body.substr(r.body.find("\"values\": ") + 10), get.out.substr(0, get.out.size() - 1) + "}");
    // One entry per name in kSettingNames, no more and no fewer.
    ASSERT_EQ(j["settings"].items.size(), service::kSettingNames.size());
    std::map<std::string, JsonValue> byKey;
    for (const JsonValue& s : j["settings"].items)
        byKey[s["key"].text] = s;
    // A sample of settings with the label, group, kind, unit, range, step and offered flag each
    // must show. The two charge switch labels differ only by a space before the closing
    // parenthesis.
    const struct {
        const char* key;
        const char* label;
        const char* group;
        const char* kind;
        const char* unit;
        double min, max, step;
        bool offered;
    } cases[] = {
        {"low_voltage_point", "Low.V Point(V)", "Battery", "number", "V", 0, 500, 0.1, true},
        {"magnetic_pole_number", "Magnetic Pole Number", "Wind", "number", "", 1, 100, 1, true},
        {"wind_charge_switch", "Charge Switch (On/Off)", "Wind", "switch", "", 0, 1, 1, true},
        {"solar_charge_switch", "Charge Switch (On/Off )", "Solar", "switch", "", 0, 1, 1, true},
        {"load1_output_mode", "Load 1 Output Mode", "Load", "mode", "", 1, 9, 1, true},
        {"load2_delay_off", "Load 2 Delay To Turn Off (H)", "Load", "delay", "h", 0, 24, 1, true},
        // With MPPT on the simulator reports boost code 1, and with wind charging on the dump flag.
        {"boost_start_voltage", "Boost Start Voltage (V)", "Wind", "number", "V", 0, 500, 1, false},
        {"auto_dump_time", "Auto Dump Time (min)", "Wind", "number", "min", 0, 99, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(byKey.count(c.key));
        const JsonValue& s = byKey[c.key];
        EXPECT_EQ(s["label"].text, c.label);
        EXPECT_EQ(s["group"].text, c.group);
        EXPECT_EQ(s["kind"].text, c.kind);
        EXPECT_EQ(s["unit"].text, c.unit);
        EXPECT_EQ(s["min"].number, c.min);
        EXPECT_EQ(s["max"].number, c.max);
        EXPECT_EQ(s["step"].number, c.step);
        EXPECT_EQ(s["offered"].boolean, c.offered);
        // Only switch settings carry their value as a JSON string; every other kind carries a
        // number.
        EXPECT_EQ(s["value"].type == JsonValue::Type::String, std::string(c.kind) == "switch");
    }
    EXPECT_EQ(byKey["load1_output_mode"]["options"].items.size(), 9u);
    // Reading settings must never send a settings-block write.
    EXPECT_TRUE(Writes().empty());

    // Whether a setting is offered follows the live block: with wind charging off the dump flag goes.
    ASSERT_EQ(
        web::SettingsChangeResponse(Controller(), R"({"changes": {"wind_charge_switch": "off"}})", false)
            .status,
        200);
    // Reads the page afresh each call. A response without "settings", or a key not listed, counts
    // as still offered, so the WaitFor poll keeps waiting rather than passing early.
    const auto offered = [&](const std::string& key) {
        const HttpResponse now = web::SettingsResponse(Controller());
        EXPECT_EQ(now.status, 200) << now.body;
        const JsonValue all = Parsed(now);
        if (!all.Has("settings"))
            return true;
        for (const JsonValue& s : all["settings"].items)
            if (s["key"].text == key)
                return s["offered"].boolean;
        return true;
    };
    // The offered flag follows the simulator's live block, which may lag the change, so this polls
    // for up to 5 s.
    EXPECT_TRUE(test::WaitFor([&] { return !offered("auto_dump_time"); }, 5s));
}

TEST_F(WebSettingsOnSim, APreviewWritesNothingAndAChangeIsWrittenAndReadBack) {
    // The change mixes a string value, a fraction and a speed the controller cannot store exactly:
    // 615 r/min is stored as 610.
    const std::string body = R"({"changes": {"load2_delay_off": "5", "light_control_on_voltage": 5.5,
                                             "peak_limit_rotation_speed": 615}, "force": false})";
    const HttpResponse preview = web::SettingsChangeResponse(Controller(), body, true);
    ASSERT_EQ(preview.status, 200) << preview.body;
    const JsonValue p = Parsed(preview);
    // Read after the preview, so it shows what the controller holds while nothing has been
    // written.
    const SettingsBlocks before = Controller().ReadSettings(3000).value();
    const std::string delayWas = service::SettingText(before, *service::FindSetting("load2_delay_off"));
    // Each line reads "key: old unit -> new unit". The order is peak speed, light voltage, load 2
    // delay, not the order the request gave them.
    EXPECT_EQ(Texts(p["lines"]),
              (std::vector<std::string>{
                  "peak_limit_rotation_speed: " +
                      service::SettingText(before, *service::FindSetting("peak_limit_rotation_speed")) +
                      " r/min -> 610 r/min",
                  "light_control_on_voltage: " +
                      service::SettingText(before, *service::FindSetting("light_control_on_voltage")) +
                      " V -> 5.5 V",
                  "load2_delay_off: " + delayWas + " h -> 5 h"}));
    // Only the rounded value gets a note: 615 requested, 610 stored.
    EXPECT_EQ(Texts(p["notes"]), std::vector<std::string>{"peak_limit_rotation_speed: 615 -> stored as 610"});
    // The preview names three blocks to write but sends none, and the controller's settings match
    // the earlier read.
    ASSERT_EQ(p["blocks"].items.size(), 3u);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Controller().ReadSettings(3000).value(), before);

    const HttpResponse applied = web::SettingsChangeResponse(Controller(), body, false);
    ASSERT_EQ(applied.status, 200) << applied.body;
    const JsonValue a = Parsed(applied);
    // Applying reports the same lines the preview showed.
    EXPECT_EQ(Texts(a["lines"]), Texts(p["lines"]));
    EXPECT_EQ(a["changed_blocks"].items.size(), 3u);
    EXPECT_EQ(a["values"]["load2_delay_off"].number, 5);
    EXPECT_EQ(a["values"]["light_control_on_voltage"].number, 5.5);
    EXPECT_EQ(a["values"]["peak_limit_rotation_speed"].number, 610);
    // The simulator got one write for each changed block, each the frame of the settings as changed,
    // and holds them.
    const SettingsBlocks after = Controller().ReadSettings(3000).value();
    // The delay is stored raw as 5 for 5 h.
    EXPECT_EQ(after.Get(SettingField::Load2DelayOff), 5u);
    std::vector<std::string> expected;
    for (const JsonValue& b : a["changed_blocks"].items)
        expected.push_back(FrameHex(service::WriteFrame(after, int(b.number))));
    EXPECT_TRUE(test::WaitFor([&] { return Writes().size() >= 3; }, 5s));
    EXPECT_EQ(Writes(), expected);
    // Read again: the page shows what the controller holds.
    EXPECT_EQ(Parsed(web::SettingsResponse(Controller()))["values"]["load2_delay_off"].number, 5);
}

TEST_F(WebSettingsOnSim, BadValuesAndBrokenRulesAreRefusedWithTheCommandsMessageAndWriteNothing) {
    // Each case is one change as the web body and as `params set` arguments; both paths must
    // refuse it with the same words.
    const struct {
        const char* body;
        std::vector<std::string> cli; // the same change as `params set` takes it
    } cases[] = {
        {R"({"changes": {"mppt": "off", "low_voltage_point": 500.5}})",
         {"mppt=off", "low_voltage_point=500.5"}},
        {R"({"changes": {"load1_output_mode": 10}})", {"load1_output_mode=10"}},
        {R"({"changes": {"mppt": "maybe"}})", {"mppt=maybe"}},
        {R"({"changes": {"no_such_setting": 1}})", {"no_such_setting=1"}},
        {R"({"changes": {"boost_start_voltage": 10}})", {"boost_start_voltage=10"}},
        {R"({"changes": {"light_control_on_voltage": 6.5}, "force": false})",
         {"light_control_on_voltage=6.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<std::string> args = {"params", "set", "--port", link};
        args.insert(args.end(), c.cli.begin(), c.cli.end());
        const ToolRun cli = Tool(args);
        // The tool exits with code 2 and its message starts with the command prefix.
        EXPECT_EQ(cli.code, 2);
        const std::string prefix = "ambrevo-cli params set: ";
        ASSERT_EQ(cli.err.rfind(prefix, 0), 0u) << cli.err;
        // Preview and apply are both refused with 400. The web error plus a newline must equal the
        // tool's message after the prefix.
        for (const bool dryRun : {true, false}) {
            const HttpResponse r = web::SettingsChangeResponse(Controller(), c.body, dryRun);
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(Parsed(r)["error"].text + "\n", cli.err.substr(prefix.size()));
        }
        // Releases the port so the next command-line run can open it; Controller() reopens it
        // afterwards.
        controller.reset(); // the next command-line run opens the port
    }
    // No refused change, whether previewed or applied, reached the simulator.
    EXPECT_TRUE(Writes().empty());

    // Bodies that are not one change: refused before the controller is asked.
    const char* bodies[] = {
        "",
        "[]",
        R"({"changes": {}})",
        R"({"force": true})",
        R"({"changes": {"mppt": "off"}, "force": "yes"})",
        R"({"changes": {"mppt": "off"}, "dry_run": true})",
        R"({"changes": {"mppt": {"value": "off"}}})",
        R"({"changes": {"mppt": "off"}} trailing)",
        R"({"changes": {"mppt": "off"}, "changes": {"mppt": "on"}})",
        R"({"changes": {"mppt": "off", "mppt": "on"}})",
    };
    for (const char* body : bodies) {
        const HttpResponse r = web::SettingsChangeResponse(Controller(), body, false);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_FALSE(Parsed(r)["error"].text.empty()) << body;
    }
    EXPECT_TRUE(Writes().empty());

    // With force the broken rule is written, and said so.
    const HttpResponse forced = web::SettingsChangeResponse(
        Controller(), R"({"changes": {"light_control_on_voltage": 6.5}, "force": true})", false);
    ASSERT_EQ(forced.status, 200) << forced.body;
    // The broken rule is reported once under "overridden" and is still written.
    EXPECT_EQ(Parsed(forced)["overridden"].items.size(), 1u);
    // 6.5 V is held raw as 65, tenths of a volt.
    EXPECT_EQ(Controller().ReadSettings(3000).value().Get(SettingField::LightControlOn), 65u);
}

TEST_F(WebSettingsOnSim, ClearEnergyReachesTheControllerAndARefusalIsAnError) {
    const HttpResponse r = web::ClearEnergyResponse(Controller());
    ASSERT_EQ(r.status, 200) << r.body;
    // Success is exactly this body, with no other fields.
    EXPECT_EQ(r.body, "{\"ok\": true}");
    // The frame expected in the wire log: write type, subcommand, and the clear-total-power
    // command byte. It is polled for because the log may lag the reply.
    const std::string command = FrameHex(BuildFrame(kTypeWrite, kSubCommand, {kCommandClearTotalPower}));
    EXPECT_TRUE(test::WaitFor([&] { return Wire().find("> " + command) != std::string::npos; }, 5s))
        << Wire();

    // With the simulator refusing, the page answers 502 with a non-empty error.
    SimCommand("refuse on");
    const HttpResponse refused = web::ClearEnergyResponse(Controller());
    EXPECT_EQ(refused.status, 502);
    EXPECT_FALSE(Parsed(refused)["error"].text.empty());
}

// The labels come from the core's tables; the dialog draws its own from its template. Each label
// the page shows must be a label of the dialog, inside the group box the page names.
TEST(WebSettingsLabels, AreTheParametersDialogsTextsInTheirGroups) {
    const auto& controls = res::kParamDialog2130.controls;
    for (const service::SettingName& s : service::kSettingNames) {
        SCOPED_TRACE(s.key);
        const std::string label = web::SettingLabel(s);
        const res::ControlTemplate* text = nullptr;
        for (const res::ControlTemplate& c : controls) {
            // Trailing spaces are trimmed from the dialog's text before comparing. When several
            // labels match, the first one is kept.
            std::string t = c.text;
            while (!t.empty() && t.back() == ' ')
                t.pop_back();
            if (c.kind == res::ControlKind::Label && t == label)
                text = text ? text : &c;
        }
        ASSERT_NE(text, nullptr) << label;
        // Two settings share the text "Charge Switch": the group tells them apart.
        bool inItsGroup = false;
        // The label's top-left point must lie inside a group box. That box's text must be the
        // title of a ParamGroup with the same block as the setting's field; any one such box is
        // enough.
        for (const res::ControlTemplate& g : controls)
            if (g.kind == res::ControlKind::GroupBox && text->x >= g.x && text->x < g.x + g.width &&
                text->y >= g.y && text->y < g.y + g.height)
                for (const ParamGroup& pg : kGroups)
                    inItsGroup |= pg.block == FactsOf(s.field).block && std::string(pg.title) == g.text;
        EXPECT_TRUE(inItsGroup) << label;
    }
}

} // namespace
} // namespace ambrevo::testing
