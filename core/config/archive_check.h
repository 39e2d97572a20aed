// The check a configuration archive's text passes before the serialization library reads it.
//
// The library's XML reader trusts its input. A missing closing tag makes it throw from a destructor (the process
// terminates); a collection's count is allocated before its items are read (a negative or huge count exhausts
// memory); a closing tag is compared with the expected name by reading as many characters as the tag holds (a
// longer tag reads past the name). So a text reaches it only when it is well-formed XML of exactly the shape the
// record's own serialization writes: the prolog, the archive element with the library's signature and a version
// this library reads, one record element with the record's class attributes, then the record's fields in order,
// named as written, each class's attributes where the writer puts them, and in every collection a count equal to
// the items present. What the check lets through may still fail in the library (a number that does not parse, an
// unknown entity), but only with an exception.
//
// Any thread may call it; nothing is shared.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace config {

// A text that is not an archive of the expected shape; what() names the first fault found.
class damaged_archive : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The elements a record of the given class version is written as (its fields, without the record's own element),
// for a sample record that holds one item in every collection, so that each item's shape shows.
using fields_writer = std::string (*)(unsigned int version);

// Throws damaged_archive unless `text` has the shape above, the record's fields being what `fields_of_version`
// writes for the class version in the record's element. Answers that version.
unsigned int check_archive(std::string_view text, fields_writer fields_of_version);

}  // namespace config
