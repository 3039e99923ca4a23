#pragma once
// Where an item stands in the text of "input.dat": the designators that give
// it ("TWISS%BETAX", "KICK(2:4)", "TWISS") told apart by name and index, so
// that a message names the line a user looks at.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace q5 {

// The lines of an item written `item` ("NMUONS", "TWISS%BETAX", "KICK(3)").
struct item_lines {
  long given = 0;  // the last line that gives the item or what holds it
  long part = 0;   // else the last that gives a part of it ("TWISS%BETAX" of "TWISS")
  long group = 0;  // the line of "&INPUT"
};

// The lines of `item` in `text`, a configuration file whose designators
// `designators` are as the reader finds them (input_designators), each with
// the line on which its name stands. 0 for a line not found.
item_lines find_item_lines(std::string_view text, const std::vector<std::pair<std::string, long>>& designators,
                           std::string_view item);

}  // namespace q5
