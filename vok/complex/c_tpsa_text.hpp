#pragma once
// Text forms of complex series and the records built on them: single series
// and arrays through the series text shared with `taylor`, maps with their
// spin parts and stochastic matrix, vector fields, factored maps, spin
// objects and rays; and the readers of what the printers wrote.
//
// Printers: unit 6 without unit; prec is the print cut for each series
// written (given back after it); spin = false leaves the spin parts out.
// Readers: the targets are allocated beforehand. A reader returns false on
// text it cannot take (reported with the file and record) and then leaves
// its target as it was.

#include <optional>
#include <span>

#include "vok/complex/c_tpsa.hpp"

namespace vok::c_tpsa {

void c_pri(const c_taylor& s, std::optional<int> unit = std::nullopt, std::optional<double> prec = std::nullopt);
// Elements with a series, each after a "Taylor #" line when t has more than one.
void daprinttaylors(std::span<const c_taylor> t, std::optional<int> unit = std::nullopt,
                    std::optional<double> prec = std::nullopt);
void c_pri_map(const c_damap& m, std::optional<int> unit = std::nullopt, std::optional<double> prec = std::nullopt,
               bool spin = true);
void c_pri_vec(const c_vector_field& f, std::optional<int> unit = std::nullopt,
               std::optional<double> prec = std::nullopt, bool spin = true);
void c_pri_factored_lie(const c_factored_lie& l, std::optional<int> unit = std::nullopt,
                        std::optional<double> prec = std::nullopt);
void c_pri_quaternion(const c_quaternion& q, std::optional<int> unit = std::nullopt,
                      std::optional<double> prec = std::nullopt);
void c_pri_spinmatrix(const c_spinmatrix& s, std::optional<int> unit = std::nullopt,
                      std::optional<double> prec = std::nullopt);
void c_pri_spinor(const c_spinor& s, std::optional<int> unit = std::nullopt,
                  std::optional<double> prec = std::nullopt);
// prec is accepted for the other printers' shape: a ray holds no series.
void c_pri_c_ray(const c_ray& r, std::optional<int> unit = std::nullopt, std::optional<double> prec = std::nullopt,
                 bool spin = true);

bool c_rea(c_taylor& s, int unit);
// nd2 series into t[0..nd2-1]; t must hold at least nd2.
bool dareadtaylors(std::span<c_taylor> t, int unit);
// The map text with its spin parts; spin parts printed as left out stay as
// they are. n is taken from the text (0..100).
bool c_read_map(c_damap& m, int unit);
bool c_read_quaternion(c_quaternion& q, int unit);
// Entries go where the indices in the text (1..3) name them.
bool c_read_spinmatrix(c_spinmatrix& s, int unit);
bool c_read_spinor(c_spinor& s, int unit);

}  // namespace vok::c_tpsa
