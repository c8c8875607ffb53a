// Any "name=value" as `params set` (and MQTT settings/set) take it: an accepted number lies in its
// field's range as written (not only after a wrap-around), and what is stored reads back as a value that
// stores the same again. The value also goes through every edit box's parser, as the dialog uses it.
#include "FuzzSupport.h"

#include "core/params/ParamBlocks.h"
#include "headless/service/SettingsByName.h"

#include <cmath>
#include <cstdlib>

using namespace ambrevo;
using namespace ambrevo::service;
using fuzz::Check;

namespace {

// The text's value as a long double, for comparing against a range: a wrapped or overflowed fixed-point
// value shows as far outside it.
bool WrittenValue(std::string_view text, long double& out) {
    const std::string s(text);
    char* end = nullptr;
    out = std::strtold(s.c_str(), &end);
    return end != s.c_str();
}

void CheckField(const FieldRange& range, std::string_view value) {
    const std::optional<Decimal> parsed = ParseField(range, value);
    if (!parsed)
        return;
    const long double micros = static_cast<long double>(parsed->Micros());
    Check(micros >= range.min * Decimal::kScale - 0.5L && micros <= range.max * Decimal::kScale + 0.5L);
    long double written = 0;
    if (WrittenValue(value, written))
        Check(std::isfinite(written) && written > range.min - 1e-6L && written < range.max + 1e-6L);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::Text(data, size);
    const size_t eq = text.find('=');
    const std::string_view value = eq == std::string_view::npos ? text : text.substr(eq + 1);
    for (const FieldRange& range : kFieldRanges)
        CheckField(range, value);

    const Result<Assignment> a = ParseAssignment(text);
    if (!a) {
        Check(a.error().code == ErrorCode::BadInput);
        return 0;
    }
    const SettingName& setting = *a.value().setting;
    Check(eq != std::string_view::npos && text.substr(0, eq) == setting.key);
    SettingsBlocks blocks;
    ApplyAssignments(blocks, {a.value()});
    Check(blocks.Get(setting.field) == a.value().raw);
    const std::string shown = SettingText(blocks, setting);
    const Result<Assignment> again = ParseAssignment(std::string(setting.key) + "=" + shown);
    Check(again.ok() && again.value().setting == &setting && again.value().raw == a.value().raw);
    return 0;
}
