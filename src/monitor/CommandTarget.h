#pragma once

namespace ambrevo {

// Something that may handle a menu or accelerator command by its number. The
// main frame offers each command to its targets in turn until one takes it.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // True when the command was handled.
    virtual bool OnCommand(int command) = 0;
};

} // namespace ambrevo
