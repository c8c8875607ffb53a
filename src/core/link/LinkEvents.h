#pragma once
#include "core/common/Result.h"

namespace ambrevo {

// What the link engine tells its front end, on the engine's thread, as it happens. A window forwards
// these to the windows that show them; a logger or a command-line tool acts on them directly.
class LinkEvents {
public:
    virtual ~LinkEvents() = default;
    // A device block (10..14) arrived and its slot holds the new content. payloadLength is what the
    // frame carried, which may be more or less than the slot holds.
    virtual void OnBlock(int blockType, int payloadLength) = 0;
    // The device answered a command: frame type (1 accepted, 2 refused, or another type that is
    // neither a read nor data) and sub code.
    virtual void OnReply(int type, int sub) = 0;
    // A block arrived while the link was down.
    virtual void OnLinkUp() = 0;
    // The device stopped answering, or the port failed (reported even when the link was already down).
    virtual void OnLinkLost() = 0;
    // The port failed. Code Config: it opened, but a configuration step failed and it is used as it
    // is. Any other code: the line failed, the port is closing, and OnLinkLost follows.
    virtual void OnPortFailure(const Error& error) = 0;
};

} // namespace ambrevo
