// What a view that renders a thumbnail of its document (a conversion request's) keeps: the
// anchor to show and where the cursor last was, which is where the kit takes the thumbnail.
//
// A plain record of its client session: the session's thread.
#pragma once

#include <string>

struct ThumbnailRequest
{
    /// The view renders a thumbnail.
    bool active = false;
    /// The anchor the view jumps to once its document's status comes (may be empty). The next
    /// cursor move (the jump's) clears it; every later one asks for the thumbnail there.
    std::string target;
    /// The cursor's last position.
    int x = 0;
    int y = 0;
};
