// xml: small helpers over the pugixml document model for the product's short XML texts (tip files, settings
// to import, update notices, the add-in's notice to the tray).
//
// The helpers speak wide text; pugixml here keeps UTF-8, and the helpers convert at their edge. Only
// single_child throws (BadXml); the others answer empty texts, empty lists or false. Nodes are pugixml
// handles into their document: valid while the document lives. A document is used by one thread at a time.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "foundation/exception.h"

namespace xml {

// A malformed or unexpected document; no tag of its own, caught by type.
REPLAY_EXCEPTION_W_CLASS(BadXml, ::replay::exception_w);

// The node's name; empty for a null node or a node without one (text).
std::wstring node_name(const pugi::xml_node& node);
// The value of the node's first child (for an element holding text: the text); empty when there is none.
std::wstring child_value(const pugi::xml_node& node);
// The child nodes named exactly name (case-sensitive), in document order; with an empty name, every child
// node, text nodes included.
std::vector<pugi::xml_node> children(const pugi::xml_node& node, const std::wstring& name);
// The one child named name. Throws BadXml "Couldn't select node" when there is none or more than one.
pugi::xml_node single_child(const pugi::xml_node& node, const std::wstring& name);
// (name, value) of every attribute in document order; repeated names stay.
std::vector<std::pair<std::wstring, std::wstring>> attributes(const pugi::xml_node& node);
// The value of the first attribute named exactly name; empty when there is none.
std::wstring attribute(const pugi::xml_node& node, const std::wstring& name);
// Resets document and parses the file (a Windows path) into it with pugixml's default options: no DOCTYPE
// processing, no entity expansion beyond the predefined ones. False when the file cannot be read or parsed.
bool load_file(const std::wstring& path, pugi::xml_document& document);
// Evaluates an XPath expression from node and stores the first node it selects in result. False when
// nothing is selected or the evaluation fails (a malformed expression included); never throws.
bool select_single_node(const pugi::xml_node& node, const std::wstring& expression, pugi::xml_node& result);

}  // namespace xml
