// The one place where the engine notes what changed in a document, for the mirror that shows it on the
// machine's screen (see htmlayout_mirror.h). Every change of the tree, an attribute, a style, a state or a
// built-in control's value calls note_change; a change of the style sheets or the whole document calls
// note_document. Both cost a pointer test when nobody mirrors the document.
#pragma once

#include "engine.h"

namespace platform::htmlayout::engine {

enum class change {
  attributes,  // n's own attributes, state, own style or control value (its descendants' styles may follow)
  children,    // n's list of children (or the text in it)
};

void note_change(node* n, change what);
void note_document(view* v);

// Set by the screen binding: asks the document's window to send what changed once the current message is
// handled. Called at most once between two takes.
extern void (*g_mirror_flush_request)(view* v);

}  // namespace platform::htmlayout::engine
