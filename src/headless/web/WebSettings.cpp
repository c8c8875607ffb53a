/*
 * Serves the settings page and its commands over the controller link. SettingsResponse reads the
 * settings blocks, then the live block, and writes every named setting with its label, group,
 * range and whether it is offered now, plus the values. SettingsChangeResponse parses the body
 * with ParseChangeBody and checks each assignment, their distinctness and that they are offered
 * now. UpdateSettings then writes the change, or only works it out on a dry run, and the answer
 * gives the change lines, rounding notes and overrides. Each controller call waits up to
 * kAnswerTimeoutMs, and errors are answered through Failed.
 */
#include "headless/web/WebData.h"

#include "core/common/JsonString.h"
#include "core/link/FrameCodec.h"
#include "core/params/ParamBlocks.h"
#include "headless/fleet/MqttPayloads.h"
#include "headless/service/SettingsByName.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace ambrevo::web {

namespace {

// As long as `params set` waits for each answer.
constexpr int kAnswerTimeoutMs = 3000;

// Only spaces are removed, not tabs or other whitespace.
std::string Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return std::string(text);
}

// The first group whose block is the field's block; "" when none is.
const char* GroupOf(SettingField field) {
    for (const ParamGroup& g : kGroups)
        if (g.block == FactsOf(field).block)
            return g.title;
    return "";
}

// Any kind other than Switch, Mode or Delay is named "number".
const char* KindName(service::SettingKind kind) {
    switch (kind) {
    case service::SettingKind::Switch:
        return "switch";
    case service::SettingKind::Mode:
        return "mode";
    case service::SettingKind::Delay:
        return "delay";
    default:
        return "number";
    }
}

// Shortest form that reads back the same double: 0.1 gives "0.1", 3000 gives "3000".
std::string Number(double v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string JsonList(const std::vector<std::string>& texts) {
    std::string j = "[";
    for (const std::string& t : texts)
        j += (j.size() > 1 ? ", " : "") + JsonString(t);
    return j + "]";
}

std::string JsonInts(const std::vector<int>& values) {
    std::string j = "[";
    for (int v : values)
        j += (j.size() > 1 ? ", " : "") + std::to_string(v);
    return j + "]";
}

// One setting as the page shows it: the dialog's label and group, its unit, what it takes and
// whether the controller lets it be set now.
std::string SettingJson(const service::SettingName& s, const SettingsBlocks& blocks, const LiveFields& live) {
    std::string j = "{\"key\": " + JsonString(s.key) + ", \"label\": " + JsonString(SettingLabel(s)) +
                    ", \"group\": " + JsonString(GroupOf(s.field)) + ", \"unit\": " + JsonString(s.unit) +
                    ", \"kind\": \"" + KindName(s.kind) + "\", \"value\": ";
    const std::string value = service::SettingText(blocks, s);
    // A switch's text is quoted; the text of the other kinds is inserted as it stands, as a JSON
    // number.
    j += s.kind == service::SettingKind::Switch ? JsonString(value) : value;
    // Defaults fit a switch: 0 to 1 in steps of 1.
    double min = 0, max = 1, step = 1;
    switch (s.kind) {
    case service::SettingKind::Number: {
        // A Number setting requires a field range: the found pointer is used without a check.
        const FieldRange& r = *FindFieldRange(s.field);
        min = r.min;
        max = r.max;
        step = r.kind == FieldKind::Decimal ? 0.1 : 1;
        break;
    }
    case service::SettingKind::Mode:
        min = 1;
        // Modes are numbered from 1 to the count of mode texts.
        max = double(kModeTexts.size());
        break;
    case service::SettingKind::Delay:
        max = kMaxDelayHours;
        break;
    default:
        break;
    }
    j += ", \"min\": " + Number(min) + ", \"max\": " + Number(max) + ", \"step\": " + Number(step);
    if (s.kind == service::SettingKind::Mode) {
        std::vector<std::string> options(kModeTexts.begin(), kModeTexts.end());
        j += ", \"options\": " + JsonList(options);
    }
    j += std::string(", \"offered\": ") + (service::Offered(s, live) ? "true" : "false") + "}";
    return j;
}

Error BadBody(std::string text) {
    return Error{ErrorCode::BadInput, 0, std::move(text), "settings request body"};
}

HttpResponse Json(std::string body) {
    HttpResponse r;
    r.body = std::move(body);
    return r;
}

HttpResponse Failed(const Error& error) {
    // userText is preferred; detail is shown only when userText is empty.
    return ErrorResponse(HttpStatusFor(error), error.userText.empty() ? error.detail : error.userText);
}

} // namespace

// Reads an object holding "changes" (a flat object) and "force" (true or false), each at most
// once. Example: {"changes": {"k": 11.5}, "force": true} gives force true and the texts
// AssignmentTexts makes from {"k": 11.5}.
Result<ChangeBody> ParseChangeBody(std::string_view body) {
    const Error bad = BadBody("expected {\"changes\": {\"name\": value, ...}, \"force\": false}");
    size_t i = 0;
    auto skip = [&] {
        while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i])))
            ++i;
    };
    auto literal = [&](std::string_view word) {
        if (body.substr(i, word.size()) != word)
            return false;
        i += word.size();
        return true;
    };
    ChangeBody out;
    std::optional<std::string_view> changes;
    bool forceSeen = false;
    skip();
    if (!literal("{"))
        return bad;
    skip();
    // An empty object is refused before any member is read.
    if (literal("}"))
        return bad;
    for (;;) {
        skip();
        if (!literal("\""))
            return bad;
        const size_t close = body.find('"', i);
        if (close == std::string_view::npos)
            return bad;
        const std::string_view key = body.substr(i, close - i);
        i = close + 1;
        skip();
        if (!literal(":"))
            return bad;
        skip();
        // A second "changes" or "force" falls to the last branch and is refused as an unexpected
        // member.
        if (key == "changes" && !changes) {
            // The object up to its closing brace; its members are flat, and a brace inside a string
            // is no end.
            const size_t begin = i;
            if (!literal("{"))
                return bad;
            bool inString = false;
            // A quote toggles the in-string state. Outside a string, a { or [ is refused and the
            // first } closes the object.
            for (; i < body.size(); ++i) {
                if (body[i] == '"')
                    inString = !inString;
                else if (!inString && (body[i] == '{' || body[i] == '['))
                    return BadBody("changes: each value is a number or a word, not an object or a list");
                else if (!inString && body[i] == '}')
                    break;
            }
            if (i >= body.size())
                return bad;
            // Steps past the closing brace, so the slice handed on includes both braces.
            ++i;
            changes = body.substr(begin, i - begin);
        } else if (key == "force" && !forceSeen) {
            forceSeen = true;
            if (literal("true"))
                out.force = true;
            else if (!literal("false"))
                return BadBody("force: expected true or false");
        } else {
            return BadBody("unexpected member '" + std::string(key) +
                           "' (the body has changes and force, once each)");
        }
        skip();
        if (literal(","))
            continue;
        if (!literal("}"))
            return bad;
        skip();
        // Only whitespace may follow the outer closing brace.
        if (i != body.size())
            return bad;
        break;
    }
    if (!changes)
        return BadBody("changes is missing");
    // The raw changes text goes to the reader the MQTT settings topic uses.
    Result<std::vector<std::string>> texts = fleet::AssignmentTexts(*changes);
    if (!texts)
        return BadBody("changes: " + texts.error().userText);
    out.texts = std::move(texts.value());
    return out;
}


std::string SettingLabel(const service::SettingName& setting) {
    // The range's label comes first, then the list's, both with spaces trimmed; with neither, the
    // key itself is the label.
    if (const FieldRange* r = FindFieldRange(setting.field))
        return Trimmed(r->label);
    if (const ListInfo* l = FindListInfo(setting.field))
        return Trimmed(l->label);
    return setting.key;
}

HttpResponse SettingsResponse(service::ControllerAccess& controller) {
    // The settings are read before the live block, and a failure of either is answered alone.
    const Result<SettingsBlocks> blocks = controller.ReadSettings(kAnswerTimeoutMs);
    if (!blocks)
        return Failed(blocks.error());
    // Which settings the dialog would offer is the live block's to say.
    const Result<LiveFields> live = controller.ReadLive(kAnswerTimeoutMs);
    if (!live)
        return Failed(live.error());
    std::string j = "{\"settings\": [";
    bool first = true;
    for (const service::SettingName& s : service::kSettingNames) {
        j += (first ? "" : ", ") + SettingJson(s, blocks.value(), live.value());
        first = false;
    }
    // "values" holds the same blocks' values in SettingsJson's form.
    j += "], \"values\": " + service::SettingsJson(blocks.value()) + "}";
    return Json(std::move(j));
}

HttpResponse SettingsChangeResponse(service::ControllerAccess& controller, const std::string& body,
                                    bool dryRun) {
    const Result<ChangeBody> parsed = ParseChangeBody(body);
    if (!parsed)
        return Failed(parsed.error());
    // Every value is checked before the controller is asked anything, as `params set` does.
    std::vector<service::Assignment> assignments;
    // Parsing stops at the first bad text. The distinct check runs next, then the check that each
    // setting is offered now, which asks the controller, and only then the update.
    for (const std::string& text : parsed.value().texts) {
        Result<service::Assignment> a = service::ParseAssignment(text);
        if (!a)
            return Failed(a.error());
        assignments.push_back(a.value());
    }
    if (Status distinct = service::CheckDistinct(assignments); !distinct)
        return Failed(distinct.error());
    if (Status offered = service::CheckOfferedNow(controller, assignments, kAnswerTimeoutMs); !offered)
        return Failed(offered.error());
    const Result<service::SettingsUpdate> update = service::UpdateSettings(
        controller, assignments, service::UpdateOptions{dryRun, parsed.value().force, kAnswerTimeoutMs});
    if (!update)
        return Failed(update.error());
    const service::SettingsUpdate& u = update.value();
    std::vector<std::string> notes;
    // Only assignments with a non-empty rounding note contribute one.
    for (const service::Assignment& a : assignments)
        if (std::string note = service::RoundingNote(a); !note.empty())
            notes.push_back(std::move(note));
    const std::string common = "{\"lines\": " + JsonList(service::ChangeLines(u.before, u.after)) +
                               ", \"notes\": " + JsonList(notes) +
                               ", \"overridden\": " + JsonList(u.overridden);
    // A dry run reports under "blocks" the blocks it would change and sends no values.
    if (dryRun)
        return Json(common + ", \"blocks\": " + JsonInts(u.changedBlocks) + "}");
    // UpdateSettings has read every written block back and found it as written.
    return Json(common + ", \"changed_blocks\": " + JsonInts(u.changedBlocks) +
                ", \"values\": " + service::SettingsJson(u.after) + "}");
}

// One command to the controller; success is answered {"ok": true}, and any error through Failed.
HttpResponse ClearEnergyResponse(service::ControllerAccess& controller) {
    if (Status done = controller.SendCommand(kCommandClearTotalPower, kAnswerTimeoutMs); !done)
        return Failed(done.error());
    return Json("{\"ok\": true}");
}

} // namespace ambrevo::web
