#pragma once
// The program's command line. The process entry hands its arguments over
// once with command_line_init; the routines read them from there.

#include <string>
#include <vector>

namespace sim_utils {

void command_line_init(int argc, const char* const* argv);
void command_line_init(std::vector<std::string> args);  // arguments without the program name

// Number of arguments, not counting the program name.
int tirn_iargc();
// Argument i (1-based); for i = 0 all arguments joined by single blanks, each
// further argument cut to 200 characters and stripped of trailing blanks.
// Outside 0..count the result is empty.
void tirn_getarg(int i, std::string& arg);

}  // namespace sim_utils
