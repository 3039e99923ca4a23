#pragma once
// The text form of single series, written once for every series layer: one
// series in the engine's listing (the '77' form or the long form, chosen by
// `print77` and `read77`) under an optional print cut that governs that one
// series only, arrays of series with their "Taylor #" lines, and the reader
// that takes back what the writer wrote.
//
// A layer supplies a traits class:
//   using series = ...;                  a record with one engine handle `i`
//   static bool stable();                the engine's stability flag
//   static void cut(double& e);          e >= 0 sets the print cut; e < 0
//                                        receives the cut in force
//   static void write(int h, int unit, bool form77);
//   static void read(int h, int unit, bool form77);
//   static void crap1(std::string_view tag);
//   static constexpr std::string_view rea_tag;   reported for a missing target
//   static constexpr bool has_kesp;      true: the layer writes the kesp
//                                        lattice form while `kespparser` is on,
//   static void kesp(const series&, int unit, double threshold, int ind);
// The real `taylor` instantiates it in tpsa_text.cpp; the complex layer's
// `c_taylor` takes it with traits over the complex engine and no kesp form.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"

namespace vok::series_text {

// The line a reader writes for text it cannot take: who, the file (or the
// unit) and the last record read, then what was wrong when given.
inline void report_bad_text(int unit, std::string_view who, std::string_view why = {}) {
  std::string file = record_io::unit_path(unit);
  if (file.empty()) file = "unit " + std::to_string(unit);
  std::string l = record_io::list_directed_line({"ERROR IN", who, ": file", std::string_view(file), ", line",
                                                 static_cast<int>(record_io::record_number(unit))});
  if (!why.empty()) l += record_io::list_directed_line({":", why});
  record_io::write_record(record_io::stdout_unit, l);
}

template <class Tr>
struct text {
  using series = typename Tr::series;

  // Sets the print cut for one series and gives the old one back on every
  // exit; `threshold` is the cut in force while it lives (0 without prec).
  class cut_scope {
  public:
    explicit cut_scope(std::optional<double> prec) {
      if (!prec || !Tr::stable()) return;
      Tr::cut(saved_);
      double p = *prec;
      Tr::cut(p);
      threshold = p;
      set_ = true;
    }
    ~cut_scope() {
      if (set_ && Tr::stable()) Tr::cut(saved_);
    }
    cut_scope(const cut_scope&) = delete;
    cut_scope& operator=(const cut_scope&) = delete;
    double threshold = 0.0;

  private:
    double saved_ = -1.0;
    bool set_ = false;
  };

  static void pri(const series& s, std::optional<int> unit = std::nullopt, std::optional<double> prec = std::nullopt,
                  int ind = 0) {
    const int u = unit.value_or(6);
    const cut_scope cut(prec);
    if constexpr (Tr::has_kesp) {
      if (vok::definition::kespparser) {
        Tr::kesp(s, u, cut.threshold, ind);
        return;
      }
    }
    Tr::write(s.i, u, vok::definition::print77);
  }

  // False when the text did not hold a series; the engine's report is then
  // followed by a line naming `who`, the file and its line.
  static bool rea(series& s, int unit, std::string_view who = "rea") {
    if (s.i == 0) Tr::crap1(Tr::rea_tag);
    const bool before = Tr::stable();
    Tr::read(s.i, unit, vok::definition::read77);
    if (!before || Tr::stable()) return true;
    report_bad_text(unit, who);
    return false;
  }

  // Elements with a positive handle, each after a "Taylor #" line when the
  // array holds more than one.
  static void printtaylors(std::span<const series> t, std::optional<int> unit = std::nullopt,
                           std::optional<double> prec = std::nullopt) {
    const int u = unit.value_or(6);
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (t[k].i <= 0) continue;
      if (t.size() > 1)
        record_io::write_record(u, record_io::list_directed_line({"Taylor #", static_cast<int>(k + 1)}));
      pri(t[k], u, prec);
    }
  }

  // Elements 1..n (t[0] is element 1, never beyond the array); stops at the
  // first series the text does not hold.
  static bool readtaylors(std::span<series> t, int n, int unit, std::string_view who = "dareadtaylors") {
    for (std::size_t k = 0; k < t.size() && static_cast<int>(k) < n; ++k)
      if (!rea(t[k], unit, who)) return false;
    return true;
  }
};

}  // namespace vok::series_text
