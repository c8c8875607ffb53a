// Any line through the logger's control protocol, read as a request (the server's side) and as an answer
// (the client's side): what is accepted is in range, formats back to a line that reads the same, and an
// answer or error written by one side reads back as it was meant on the other.
#include "FuzzSupport.h"

#include "core/link/FrameCodec.h"
#include "headless/service/ControlSocket.h"

using namespace ambrevo;
using namespace ambrevo::service;
using fuzz::Check;

namespace {

void CheckRequest(std::string_view line) {
    const Result<Request> parsed = ParseRequest(line);
    if (!parsed) {
        Check(parsed.error().code == ErrorCode::BadInput);
        return;
    }
    const Request& r = parsed.value();
    Check(line.size() < kMaxLine && line.find('\n') == std::string_view::npos);
    Check(r.timeoutMs >= 0 && r.timeoutMs <= ControllerRequests::kMaxTimeoutMs);
    if (r.kind == Request::Kind::Write)
        Check(IsSettingsBlock(r.block) && static_cast<int>(r.bytes.size()) == BlockSize(r.block));
    if (r.kind == Request::Kind::Command)
        Check(r.command == kCommandClearTotalPower || r.command == kCommandOneKeyRecover);
    const std::string again = FormatRequest(r);
    Check(again.size() < kMaxLine && again.find('\n') == std::string::npos);
    const Result<Request> back = ParseRequest(again);
    Check(back.ok());
    const Request& b = back.value();
    Check(b.kind == r.kind && b.block == r.block && b.bytes == r.bytes && b.command == r.command &&
          b.timeoutMs == r.timeoutMs);
    Check(FormatRequest(b) == again);
}

void CheckAnswer(std::string_view line) {
    const Result<std::string> parsed = ParseAnswer(line);
    if (parsed) {
        const std::string ok = OkLine(parsed.value());
        const Result<std::string> back = ParseAnswer(ok);
        Check(back.ok() && back.value() == parsed.value());
        return;
    }
    // What the server writes for an error reaches the client as the same code and (one-line) text.
    const Error& e = parsed.error();
    const std::string written = ErrorLine(e);
    Check(written.find('\n') == std::string::npos);
    const Result<std::string> back = ParseAnswer(written);
    Check(!back.ok() && back.error().code == e.code);
    std::string oneLine = e.userText;
    for (char& c : oneLine)
        if (c == '\n')
            c = ' ';
    Check(back.error().userText == oneLine);
}

void CheckHex(std::string_view text) {
    const auto bytes = FromHex(text);
    if (!bytes)
        return;
    Check(bytes->size() * 2 == text.size());
    const std::string hex = ToHex(bytes->data(), bytes->size());
    Check(hex.size() == text.size());
    for (size_t i = 0; i < hex.size(); ++i)
        Check(hex[i] == (text[i] >= 'A' && text[i] <= 'F' ? text[i] - 'A' + 'a' : text[i]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line = fuzz::Text(data, size);
    CheckRequest(line);
    CheckAnswer(line);
    CheckHex(line);
    return 0;
}
