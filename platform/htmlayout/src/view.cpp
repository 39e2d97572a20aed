// Documents bound to windows: loading, resource requests to the host, behaviour attachment.
#include <algorithm>
#include <cwctype>
#include <unordered_map>

#include "change_notes.h"
#include "engine.h"

namespace platform::htmlayout::engine {

namespace {

std::unordered_map<HWND, std::unique_ptr<view>>& views() {
  static auto* m = new std::unordered_map<HWND, std::unique_ptr<view>>();
  return *m;
}

std::vector<std::unique_ptr<view>>& graveyard() {
  static auto* g = new std::vector<std::unique_ptr<view>>();
  return *g;
}

constexpr int kMaxImportDepth = 8;
// What one document loads through the host besides its own text. Depth alone does not bound it: a document
// that includes itself five times asks for half a million includes eight deep, and a style sheet that imports
// itself alike. Beyond these the document shows what it loaded, and what is left out goes to the debug output.
constexpr int kMaxIncludes = 64;
constexpr std::size_t kMaxIncludedBytes = 4u << 20;
constexpr int kMaxStyleSheets = 64;  // linked and imported
constexpr std::size_t kMaxStyleSheetBytes = 4u << 20;
// Pictures (img sources, CSS backgrounds) are kept for the document's life. Each distinct address is asked of
// the host once, so a document naming one large picture under 300 addresses read and kept it 300 times over.
// The screen gets at most 4 MiB of one picture and 16 MiB of a document's, encoded: no more is kept.
constexpr int kMaxPictures = 64;
constexpr std::size_t kMaxPicture = 4u << 20;
constexpr std::size_t kMaxPictureBytes = 16u << 20;

std::optional<std::string> request(view* v, node* initiator, const std::wstring& uri, UINT type) {
  NMHL_LOAD_DATA nm{};
  nm.hdr.hwndFrom = v->hwnd;
  nm.hdr.code = HLN_LOAD_DATA;
  nm.uri = uri.c_str();
  nm.dataType = type;
  nm.principal = handle_of(initiator);
  nm.initiator = handle_of(initiator);
  const std::wstring* outer = v->requesting;
  std::optional<std::string> outer_data = std::move(v->supplied);
  v->requesting = &uri;
  v->supplied.reset();
  LRESULT answer = v->callback ? notify(v, &nm.hdr) : LOAD_OK;
  std::optional<std::string> data = std::move(v->supplied);
  v->requesting = outer;
  v->supplied = std::move(outer_data);
  if (answer == LOAD_DISCARD) return std::nullopt;
  if (answer != LOAD_OK) {
    v->pending.emplace_back(handle_of(initiator), uri);
    return std::nullopt;
  }
  if (data) return data;
  if (nm.outData && nm.outDataSize) return std::string(static_cast<const char*>(nm.outData), nm.outDataSize);
  if (uri.compare(0, 4, L"res:") == 0) return std::string();  // the engine's own resources: placeholders
  return std::nullopt;
}

std::string describe(const char* what, const std::wstring& uri) {
  return std::string(what) + " \"" + printable(uri) + "\"";
}

// Data that came for an include or a style sheet, within the document's bytes of that kind; false when it is
// left out.
bool within_bytes(view* v, bool include, const std::wstring& uri, std::size_t size) {
  std::size_t& bytes = include ? v->loaded.include_bytes : v->loaded.style_sheet_bytes;
  const std::size_t bound = include ? kMaxIncludedBytes : kMaxStyleSheetBytes;
  if (size > bound - bytes) {
    note_left_out(v, "left out " + describe(include ? "the include" : "the style sheet", uri) +
                         ": a document loads at most " + std::to_string(bound >> 20) + " MiB of " +
                         (include ? "includes" : "style sheets"));
    return false;
  }
  bytes += size;
  return true;
}

// A picture's data to keep, within one picture's size and the document's bytes of pictures; false when it is
// left out.
bool keep_picture(view* v, const std::wstring& uri, std::size_t size) {
  if (size > kMaxPicture) {
    note_left_out(v, "left out " + describe("the picture", uri) + ": one picture is at most " +
                         std::to_string(kMaxPicture >> 20) + " MiB");
    return false;
  }
  if (size > kMaxPictureBytes - v->loaded.picture_bytes) {
    note_left_out(v, "left out " + describe("the picture", uri) + ": a document loads at most " +
                         std::to_string(kMaxPictureBytes >> 20) + " MiB of pictures");
    return false;
  }
  v->loaded.picture_bytes += size;
  return true;
}

// An included document or a style sheet, asked of the host within the document's bounds.
std::optional<std::string> request_bounded(view* v, node* initiator, const std::wstring& uri, bool include) {
  int& count = include ? v->loaded.includes : v->loaded.style_sheets;
  const int bound = include ? kMaxIncludes : kMaxStyleSheets;
  if (count >= bound) {
    note_left_out(v, "left out " + describe(include ? "the include" : "the style sheet", uri) +
                         ": a document loads at most " + std::to_string(bound) +
                         (include ? " includes" : " style sheets"));
    return std::nullopt;
  }
  ++count;
  auto data = request(v, initiator, uri, include ? HLRT_DATA_HTML : HLRT_DATA_STYLE);
  if (data && !within_bytes(v, include, uri, data->size())) return std::nullopt;
  return data;
}

void add_stylesheet(view* v, node* initiator, std::wstring_view text, int depth) {
  stylesheet sheet;
  parse_stylesheet(text, &sheet);
  // Imported sheets come before the rules of the sheet that imports them.
  if (depth < kMaxImportDepth)
    for (auto& address : sheet.imports) {
      auto data = request_bounded(v, initiator, address, false);
      if (data) add_stylesheet(v, initiator, from_utf8(*data), depth + 1);
    }
  sheet.imports.clear();
  v->sheets.push_back(std::move(sheet));
  ++g_style_gen;
  note_document(v);
}

void collect_handles(node* n, std::vector<HELEMENT>* out) {
  walk_subtree(n, [out](node* x) {
    if (x->is_text) return false;
    out->push_back(handle_of(x));
    return true;
  });
}

std::vector<std::string> split_names(const std::wstring* v) {
  std::vector<std::string> names;
  if (!v) return names;
  std::string s = narrow(*v);
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != ',') ++j;
    if (j > i) {
      std::string name = s.substr(i, j - i);
      if (name != "none" && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    i = j;
  }
  return names;
}

void attach_entry(node* n, handler_entry e) {
  HELEMENT h = handle_of(n);
  n->handlers.push_back(e);
  INITIALIZATION_PARAMS p{BEHAVIOR_ATTACH};
  e.proc(e.tag, h, HANDLE_INITIALIZATION, &p);
}

void resolve_one(node* n) {
  const std::wstring* value = style_value(n, "behavior");
  std::wstring seen = value ? *value : std::wstring();
  if (n->behaviors_done && seen == n->behaviors_seen) return;
  n->behaviors_done = true;
  n->behaviors_seen = seen;
  std::vector<std::string> names = split_names(value ? &seen : nullptr);
  HELEMENT h = handle_of(n);
  // Behaviours the style no longer names go first.
  for (std::size_t i = n->handlers.size(); i-- > 0;) {
    if (i >= n->handlers.size()) continue;
    handler_entry e = n->handlers[i];
    if (e.behavior.empty() || std::find(names.begin(), names.end(), e.behavior) != names.end()) continue;
    n->handlers.erase(n->handlers.begin() + i);
    INITIALIZATION_PARAMS p{BEHAVIOR_DETACH};
    e.proc(e.tag, h, HANDLE_INITIALIZATION, &p);
    if (!lookup(h)) return;
  }
  for (auto& name : names) {
    if (!lookup(h)) return;
    bool have = std::any_of(n->handlers.begin(), n->handlers.end(), [&](auto& e) { return e.behavior == name; });
    if (have) continue;
    handler_entry e;
    e.id = next_handler_id();
    e.behavior = name;
    if (auto control = make_builtin(name)) {
      e.proc = &::htmlayout::event_handler::element_proc;
      e.tag = control.get();
      e.groups = control->subscribed_event_groups;
      e.control = std::move(control);
    } else if (n->doc && n->doc->callback) {
      NMHL_ATTACH_BEHAVIOR nm{};
      nm.hdr.hwndFrom = n->doc->hwnd;
      nm.hdr.code = HLN_ATTACH_BEHAVIOR;
      nm.element = h;
      nm.behaviorName = name.c_str();
      notify(n->doc, &nm.hdr);
      if (!lookup(h) || !nm.elementProc) continue;
      e.proc = nm.elementProc;
      e.tag = nm.elementTag;
      e.groups = nm.elementEvents;
    } else if (auto* b = ::htmlayout::behavior::find(name.c_str())) {
      e.proc = &::htmlayout::event_handler::element_proc;
      e.tag = b;
      e.groups = b->subscribed_event_groups;
    } else {
      continue;
    }
    attach_entry(n, std::move(e));
  }
}

}  // namespace

view* view_of(HWND hwnd, bool create) {
  if (!hwnd) return nullptr;
  auto& m = views();
  auto it = m.find(hwnd);
  if (it != m.end()) return it->second.get();
  if (!create) return nullptr;
  auto v = std::make_unique<view>();
  v->hwnd = hwnd;
  view* raw = v.get();
  m.emplace(hwnd, std::move(v));
  return raw;
}

view* view_of_node(const node* n) { return n ? n->doc : nullptr; }

void destroy_view(HWND hwnd) {
  auto& m = views();
  auto it = m.find(hwnd);
  if (it == m.end()) return;
  std::unique_ptr<view> v = std::move(it->second);
  m.erase(it);
  unload_document(v.get());
  v->retired = true;
  // A view may be destroyed from inside one of its own event deliveries: it is freed once none runs.
  graveyard().push_back(std::move(v));
  auto& g = graveyard();
  g.erase(std::remove_if(g.begin(), g.end(), [](auto& x) { return x->dispatch_depth == 0; }), g.end());
}

LRESULT notify(view* v, NMHDR* hdr) {
  if (!v->callback) return 0;
  return v->callback(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(hdr), v->callback_param);
}

void unload_document(view* v) {
  v->queue.clear();
  v->pending.clear();
  v->images.clear();
  v->focus = nullptr;
  v->popup = nullptr;
  v->popup_owner = nullptr;
  if (node* root = v->root) {
    v->root = nullptr;
    kill_subtree(root);
    root->is_root = false;
    unuse(root);
  }
  v->sheets.clear();
  v->pictures.reset();
  v->loaded = load_counts{};
  v->layout_valid = false;
  ++g_style_gen;
  note_document(v);
  reclaim_floating();
}

bool load_document(view* v, std::string_view utf8) {
  if (utf8.empty()) return false;
  unload_document(v);
  std::wstring text = from_utf8(utf8);
  node* holder = new_element("html");
  holder->is_root = true;
  use(holder);
  parse_result parsed;
  parse_html(text, holder, &parsed);
  node* root = holder;
  std::size_t elements = 0;
  node* only = nullptr;
  for (node* k : holder->kids) {
    if (k->is_text) continue;
    ++elements;
    only = k;
  }
  if (elements == 1 && only->tag == "html") {
    // The document's own html element is the root; text around it is dropped.
    remove_from_parent(only);
    root = only;
    root->is_root = true;
    root->floating = false;
    use(root);
    holder->is_root = false;
    unuse(holder);
  }
  v->root = root;
  set_doc(root, v);
  // Index-based: an included document adds its own items (its style sheets, pictures and includes) at the end.
  for (std::size_t i = 0; i < parsed.items.size(); ++i) {
    if (!v->root) break;  // a host callback unloaded the document
    const resource_ref item = parsed.items[i];
    if (item.kind == resource_ref::include) {
      // <include src>: the document at the address becomes the element's content, at the place it stands.
      if (item.depth >= kMaxImportDepth || !lookup(handle_of(item.element))) continue;
      auto data = request_bounded(v, item.element, item.text, true);
      if (!data || !v->root || item.element->doc != v) continue;
      parse_result included;
      parse_html(from_utf8(*data), item.element, &included);
      set_doc(item.element, v);
      for (auto& more : included.items) {
        more.depth = item.depth + 1;
        parsed.items.push_back(std::move(more));
      }
      continue;
    }
    if (item.kind == resource_ref::inline_style) {
      add_stylesheet(v, item.element, item.text, 0);
    } else {
      if (item.kind == resource_ref::image) {
        image_data(v, item.element, item.text);
        continue;
      }
      if (item.kind != resource_ref::stylesheet_link) continue;
      auto data = request_bounded(v, item.element, item.text, false);
      if (data) add_stylesheet(v, item.element, from_utf8(*data), 0);
    }
  }
  if (!v->root) return false;
  if (v->loaded.left_out)
    debug_output("left out " + std::to_string(v->loaded.left_out) +
                 " of what the document names in all (includes, style sheets, pictures)");
  ++g_style_gen;
  note_document(v);
  invalidate_layout(v);
  resolve_behaviors(v->root, true);
  NMHDR done{};
  done.hwndFrom = v->hwnd;
  done.code = HLN_DOCUMENT_COMPLETE;
  notify(v, &done);
  return true;
}

bool data_ready(view* v, const std::wstring& uri, std::string_view data) {
  if (v->requesting && *v->requesting == uri) {
    v->supplied = std::string(data);
    return true;
  }
  for (auto it = v->pending.begin(); it != v->pending.end(); ++it) {
    if (it->second != uri) continue;
    node* initiator = lookup(it->first);
    v->pending.erase(it);
    if (auto image = v->images.find(uri); image != v->images.end() && !image->second) {
      if (!keep_picture(v, uri, data.size())) return true;
      image->second = std::string(data);
      note_document(v);
      return true;
    }
    if (initiator && initiator->tag == "link") {
      if (!within_bytes(v, false, uri, data.size())) return true;
      add_stylesheet(v, initiator, from_utf8(data), 0);
      invalidate_layout(v);
      if (v->root) resolve_behaviors(v->root, true);
    }
    return true;
  }
  return false;
}

const std::string* image_data(view* v, node* initiator, const std::wstring& uri) {
  if (uri.empty() || uri.size() > 2048) return nullptr;
  auto it = v->images.find(uri);
  if (it == v->images.end()) {
    // Noted before asking: a host that answers later finds the address waiting, and one past the bound is
    // left out once.
    it = v->images.emplace(uri, std::nullopt).first;
    if (v->loaded.pictures >= kMaxPictures) {
      note_left_out(v, "left out " + describe("the picture", uri) + ": a document loads at most " +
                           std::to_string(kMaxPictures) + " pictures");
      return nullptr;
    }
    ++v->loaded.pictures;
    auto data = request(v, initiator, uri, HLRT_DATA_IMAGE);
    it = v->images.find(uri);  // the host's callback may have loaded another document
    if (it == v->images.end()) return nullptr;
    if (data && !data->empty() && keep_picture(v, uri, data->size())) it->second = std::move(*data);
  }
  return it->second ? &*it->second : nullptr;
}

void resolve_behaviors(node* n, bool subtree) {
  if (n->is_text || !n->doc) return;
  if (!subtree) {
    resolve_one(n);
    return;
  }
  std::vector<HELEMENT> all;
  collect_handles(n, &all);
  for (HELEMENT h : all)
    if (node* x = lookup(h); x && x->doc) resolve_one(x);
}

}  // namespace platform::htmlayout::engine
