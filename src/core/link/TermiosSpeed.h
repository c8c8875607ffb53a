#pragma once
#include <termios.h>

namespace ambrevo {

// The termios speed constant of a baud rate; B0 for a rate termios cannot set.
speed_t TermiosSpeed(int baud);

} // namespace ambrevo
