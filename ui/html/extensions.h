// behavior_extensions ("dnv-extensions"): an in-place editor of the engine's list of scanned file extensions,
// working on the table "table.extensions-list" under the element the behaviour is attached to.
//
// On attach the table shows the engine's current list (one row per extension, sorted, with the file type's
// description beside it); rows are added (Insert,
// "add"), edited in an input of at most 32 characters (Enter, a double click, "edit"), confirmed (Enter,
// "confirm") or cancelled (Escape, "cancel"), and removed (Delete, "remove"). Entries are taken as the owner
// accepts them (trimmed and upper-cased unless it says otherwise), kept sorted without duplicates, and every change
// hands the whole list to the engine connection without an immediate commit. The controls "#extensions-select-controls"
// (with ".edit",
// ".remove") and "#extensions-edit-controls" (with ".confirm") show what can be done.
//
// The owner (the settings page) keeps the settings record: the behaviour keeps no copy of it. Every change
// starts from the owner's current record and replaces its list only; show_current() shows the owner's list again
// after the owner's record changed. The owner must outlive the behaviour's use. Failures are logged under
// "behavior_extensions::attached", "::handle_event" and
// "::handle_key"; the keys it acts on are reported handled (the window does not act on them again), no other
// event is. User-interface thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine.h"
#include "htmlayout_behavior.hpp"
#include "ui/html/htmlaux.h"

class behavior_extensions : public htmlayout::behavior {
 public:
  struct owner {
    virtual ~owner() = default;
    virtual av::engine_settings current_engine_settings() = 0;
    // Without an immediate commit.
    virtual void set_engine_settings(const av::engine_settings& settings) = 0;
    // A typed entry as the list keeps it, or nothing when the list cannot hold it: the edit then stays open
    // with its text, marked "invalid". By default trimmed and upper-cased, refused when nothing is left.
    virtual std::optional<std::wstring> accept_extension(const std::wstring& text);
    // Asked before the chosen rows are removed. By default they are removed at once; an owner that asks the
    // user calls editor.remove(names) once the user agrees.
    virtual void request_removal(behavior_extensions& editor, const std::vector<std::wstring>& names);
  };

  explicit behavior_extensions(owner& settings_owner);

  void attached(HELEMENT he) override;
  void detached(HELEMENT he) override;
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS& params) override;
  BOOL handle_key(HELEMENT he, KEY_PARAMS& params) override;

  // Shows the owner's current list; an edit in progress is dropped. Nothing is handed to the owner.
  void show_current();
  // Removes the rows of these extensions (those still listed) and hands the list to the owner.
  void remove(const std::vector<std::wstring>& names);

 private:
  htmlaux::element table() const;
  htmlaux::element editing_row() const;
  htmlaux::element new_row(const std::wstring& text) const;
  std::wstring row_text(const htmlaux::element& row) const;

  void add_row();
  void edit_current_row();
  void begin_edit(htmlaux::element row);
  void finish_edit();
  void cancel_edit();
  void insert_in_order(const std::wstring& text);
  void remove_checked();
  void commit();
  void update_controls();
  void row_clicked();
  htmlaux::element neighbour(const htmlaux::element& row) const;

  owner& owner_;
  htmlaux::element container_;
};
