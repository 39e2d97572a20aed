// The engine's built-in behaviours, by the names a style gives them (CSS behavior):
//   button, checkbox, radio, hyperlink       BUTTON_PRESS / BUTTON_STATE_CHANGED / BUTTON_CLICK / HYPERLINK_CLICK
//   edit                                      text, selection and maxlength; EDIT_VALUE_CHANGING then _CHANGED
//   progress                                  value (attribute "value")
//   vscrollbar                                SCROLL_BAR_SET_VALUE / _GET_VALUE; user scrolling -> SCROLL_POS
//   grid, sortable-grid                       rows :current/:checked, TABLE_ROW_CLICK / _DBL_CLICK (source: grid,
//                                             reason: data row index), TABLE_HEADER_CLICK (source: the cell)
//   select, select-checkmarks, tree,          SELECT_SELECTION_CHANGED / SELECT_STATE_CHANGED (target: the
//   tree-checkmarks                           control, source: the item)
//   dropdown-select                           BUTTON_STATE_CHANGED (source: the chosen item)
//   menu                                      MENU_ITEM_CLICK from the li
//   expandable-list, collapsible-list         ELEMENT_EXPANDED / ELEMENT_COLLAPSED from the item
//   tabs                                      headers [panel], panels [name]; click or ACTIVATE_CHILD switches
//   lightbox-dialog                           XCALL "show" and "hide"
// The standard elements get theirs from the engine's own style sheet (css.cpp).
#pragma once
