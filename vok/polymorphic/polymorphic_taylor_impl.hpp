#pragma once
// Helpers shared by the source files of the polymorphic real.

#include <initializer_list>
#include <string_view>

#include "record_io/format.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace vok::polymorphic_taylor::detail {

// One list-directed line on standard output.
void put(std::initializer_list<record_io::item> items);
// The text, cut to the message line, through the terminal pause.
void show(std::string_view text);
// x gets an engine vector of its own unless it holds one.
void take_vector(real_8& x);
// x as a series result of the level above; l0 the caller's level. False while
// the stability flag is down: x is then the empty series result and no level
// is entered.
bool open_result(real_8& x, int& l0);

}  // namespace vok::polymorphic_taylor::detail
