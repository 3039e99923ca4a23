#pragma once
// File units of vok: the free-unit search with file opening, the list of
// open units, text normalisation, numbered file names and a small pool of
// fixed units. Beside the module: the library's pauses and its stop.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "record_io/list_directed.hpp"

namespace vok {

// Ends the run: writes `record` to standard output when it is not empty,
// then "STOP <code>" when code is not 0, and exits with a failure status
// whatever the code (a stop is never reported as success).
[[noreturn]] void vok_stop(std::string_view record, int code = 0);

// The unit the library's pauses and questions take an answer from. 0, the
// program's setting, reads none: a run has no one to answer, and a read of
// standard input waits for ever at a terminal or an open pipe. Tests of the
// paths after an answer name a unit that holds the answers.
inline int pause_answer_unit = 0;

// The one reader of an answer in the library: `targets` from
// pause_answer_unit; with no unit, at its end or on a bad value, stops the
// run with a line naming `routine` and why.
void pause_answer(std::string_view routine, std::span<const record_io::read_target> targets);

// Writes " ipause=mypause(0)  " and takes one integer by pause_answer, which
// it returns; `number` is not used. In a run the pause is a stop.
int mypause(int number);
// Writes `text` as one record first, then as mypause.
int mypauses(int number, std::string_view text);

}  // namespace vok

namespace vok::file_handler {

// Taken flags of the fixed pool, by unit 20..99 (slots below 20 unused).
inline std::array<bool, 100> myfile{};
inline std::array<int, 3> winterfile = {40, 41, 42};
inline bool doit = true;

// Highest unit from 9999 down to 7 with nothing open on it. With a file name
// the file is opened there: old absent "UNKNOWN", true "OLD" (stop 864 when
// missing), false "NEW" (stop 865 when present). No free unit stops the run.
void kanalnummer(int& unit, std::optional<std::string_view> file = std::nullopt,
                 std::optional<bool> old = std::nullopt);
// One line per open unit from 9999 down to 7: its number and file name.
void reportopenfiles();
// In place: blanks removed (one kept before each non-blank that followed
// blanks when `blank` is given, whatever its value), "$" to "_" when `dollar`
// is true, letters upper-cased unless `upper` is false.
void context(std::string& text, std::optional<bool> blank = std::nullopt,
             std::optional<bool> dollar = std::nullopt, std::optional<bool> upper = std::nullopt);
// ROOT, index, ".", SUFFIX (root and suffix normalised as context does).
void create_name(std::string_view root, int index, std::string_view suffix, std::string& name);
// Lowest free unit of the pool from 20 (units 40-42 are never given).
void intfile(int& unit);
// Gives a pool unit back, closes it and negates the argument.
void intfile_k(int& unit, bool check);
void zerofile();

}  // namespace vok::file_handler
