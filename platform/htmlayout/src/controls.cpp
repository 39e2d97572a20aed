// Built-in controls: the behaviours the engine provides by name.
#include "engine.h"

namespace platform::htmlayout::engine {

std::shared_ptr<builtin> make_builtin(std::string_view /*name*/) { return nullptr; }

}  // namespace platform::htmlayout::engine

namespace platform::htmlayout::engine {
void show_popup(node*, node*) {}
void close_popup(view*) {}
void scrollbar_scroll(node*, int) {}
}  // namespace platform::htmlayout::engine
