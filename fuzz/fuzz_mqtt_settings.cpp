// Any payload on .../settings/set: what the logger reads from it is "name=value" texts whose names are
// the object's keys, for the same checks as the command line; and any refusal is published as one JSON
// line.
#include "FuzzSupport.h"

#include "headless/fleet/MqttPayloads.h"

using namespace ambrevo;
using namespace ambrevo::fleet;
using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view json = fuzz::Text(data, size);
    const Result<std::vector<std::string>> texts = AssignmentTexts(json);
    if (texts) {
        Check(!texts.value().empty());
        for (const std::string& t : texts.value()) {
            const size_t eq = t.find('=');
            Check(eq != std::string::npos);
            // The name the command-line parser sees is a whole key of the object, no more and no less.
            Check(json.find("\"" + t.substr(0, eq) + "\"") != std::string_view::npos);
            for (const char c : t)
                Check(static_cast<unsigned char>(c) >= 0x20);
        }
    } else {
        Check(texts.error().code == ErrorCode::BadInput);
    }
    // A refusal carries its message, whatever it holds, as a JSON string on one line.
    const std::string result =
        SettingsResultJson(Error{ErrorCode::BadInput, 0, std::string(json), {}}, nullptr);
    for (const char c : result)
        Check(static_cast<unsigned char>(c) >= 0x20);
    return 0;
}
