#pragma once
// The containers through which an outside program uses the library: the
// universes m_u and m_t and the work layout kespl, their start and end, and
// the character-code conversion and graphics entry points of the module.
//
// The module owns the three containers (made with `new`). A repeated start
// keeps the containers it replaces (a lattice may still point into them)
// and frees them at vok_end.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vok/layouts/s_fibre_bundle.hpp"

namespace vok::madx_vok_module {

inline mad_universe* m_u = nullptr;
// Layouts whose fibres point into those of m_u.
inline mad_universe* m_t = nullptr;
// Reused by the kesp bridge for one element at a time.
inline layout* kespl = nullptr;

inline constexpr std::string_view kespl_name = "KESP REUSED FIBRE LAYOUT";

// The three containers, empty; the universes handed to the fitting module;
// the spin index tables filled.
void vok_ini_no_append();
// The same, with one empty layout in each universe.
void vok_ini();
// Nothing before a start. Writes the flat files asked for (flat_file true:
// FLAT<i>.TXT per layout of m_u when m_t is empty, else both universes to
// file1 and file2, or to "m_u.txt" and "m_t.txt" unless both are given),
// then frees the containers, stops the Taylor package and drops the
// curved-multipole sets so that the next start rebuilds them.
void vok_end(std::optional<int> graphic = std::nullopt, std::optional<bool> flat_file = std::nullopt,
             std::optional<std::string_view> file1 = std::nullopt,
             std::optional<std::string_view> file2 = std::nullopt);

// text from codes: codes[0] = n characters, codes[1..n] their codes. Codes
// 33..126 but 92 give their character, the others a blank; at most 48
// characters, never more than codes holds. No trailing blanks kept.
void charconv(std::string& text, std::span<const int> codes);

// Entry points of a graphics package this build does not include.
void call_gino(std::string_view command);
void open_gino_graphics();
void close_gino_graphics();

}  // namespace vok::madx_vok_module
