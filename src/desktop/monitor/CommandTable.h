#pragma once
// Menu and accelerator commands by number, each with one handler. The main
// frame holds the table; whoever implements a command (the dashboard view, the
// application) registers its handler there, and the menu runs commands
// through it alone.
#include <functional>
#include <map>
#include <utility>

namespace ambrevo {

class CommandTable {
public:
    // A later handler for the same command replaces the earlier one.
    void Set(int command, std::function<void()> handler) { handlers_[command] = std::move(handler); }

    // Runs the command's handler; false when the command has none.
    bool Run(int command) const {
        const auto it = handlers_.find(command);
        if (it == handlers_.end() || !it->second)
            return false;
        it->second();
        return true;
    }

private:
    std::map<int, std::function<void()>> handlers_;
};

} // namespace ambrevo
