#pragma once
// The desktop program's log: each core category is a Qt logging category of
// the same name, so QT_LOGGING_RULES and qInstallMessageHandler work as for
// any Qt program. Warnings and above are on unless a rule says otherwise.
#include "core/common/Log.h"

namespace ambrevo {

class QtLogSink final : public LogSink {
public:
    void Write(std::string_view category, LogLevel level, std::string_view message) override;
};

} // namespace ambrevo
