#pragma once
// Text forms of single series: the engine's listings (`pri`, `rea`), the
// kesp lattice language's Taylor terms (`print_for_kesp_parse`), the listing
// of the exchange form and the quaternion lines.

#include <optional>
#include <span>
#include <string_view>

#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsa_quaternion.hpp"
#include "vok/taylor/tpsa_universal.hpp"

namespace vok::tpsa {

// Unit 6 without unit; prec is the print cut for this series only (a
// negative prec keeps the cut in force); ind is the component index of the
// kesp form, written while `kespparser` is on.
void pri(const taylor& s, std::optional<int> unit = std::nullopt, std::optional<double> prec = std::nullopt,
         int ind = 0);
// One term line "{ind:coefficient,e1 ... end }," per phase-space term whose
// coefficient is above the threshold (prec, else 0); "}" ends the last term
// of component nd2.
void print_for_kesp_parse(const taylor& s, std::optional<int> unit = std::nullopt,
                          std::optional<double> prec = std::nullopt, int ind = 0);
// False when the text held no series (reported with `who`, file and line).
bool rea(taylor& s, int unit, std::string_view who = "rea");
// Arrays of series through the same text form (t[0] is element 1).
void pri_taylors(std::span<const taylor> t, std::optional<int> unit = std::nullopt,
                 std::optional<double> prec = std::nullopt);
bool rea_taylors(std::span<taylor> t, int n, int unit, std::string_view who);
void printunitaylor(const universal_taylor& u, int unit);
void printq(const quaternion& q, std::optional<int> unit = std::nullopt);
void cprintq(const complex_quaternion& q, std::optional<int> unit = std::nullopt);

}  // namespace vok::tpsa
