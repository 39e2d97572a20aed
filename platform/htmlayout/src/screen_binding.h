// The engine's windows on the machine's screen: a window hosting a document publishes it (whole, then what
// changed, once per handled message) when the session has a screen, and mouse input from the page that
// names an element lands on that element in the engine's own geometry.
#pragma once

#include <optional>

#include "engine.h"

namespace platform::htmlayout::engine {

// Handles the screen's own messages (true: consumed) and starts mirroring a window's document on its
// first message. Called by HTMLayoutProcND for every message.
bool screen_message(view* v, UINT msg);

// The position the page named for this mouse message, in the document's coordinates: the same fraction of
// the named element's box as the pointer had of the element's box on the page.
std::optional<POINT> screen_point(view* v, UINT msg, LPARAM lp, node** named);

}  // namespace platform::htmlayout::engine
