// Pancake field files: the slice trees of a pancake magnet as three series
// per slice in a companion text file named in the flat file.

#include <array>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/flat_files/madx_keywords_lines.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsa_text.hpp"

namespace vok::madx_keywords {

namespace ln = lines;

namespace {

double field_scale(const magnet_chart& p) { return 10.0 * p.p0c / 2.99792458; }

// A slice is three series, and a series takes six lines at least in either
// text form (its header and its closing line), each line at least its end.
constexpr unsigned min_bytes_a_slice = 3 * 6;

}  // namespace

void print_pancake_field(pancake& el, std::string_view filename) {
  const magnet_chart& p = *el.p;
  const int m = 2 * p.nst + 1;
  if (!el.b.allocated || el.b.size() < m)
    vok_stop(std::string(filename) + ": the pancake holds fewer than 2*nst+1 slice trees");
  int mf = 0;
  file_handler::kanalnummer(mf);
  record_io::open_options o;
  o.status = record_io::file_status::replace;
  o.action = record_io::file_action::write;
  if (record_io::open_unit(mf, std::string(filename), o) != 0)
    vok_stop(std::string(filename) + ": cannot be written: " + record_io::last_error());
  const double s = field_scale(p);
  const int no = el.b(el.b.lb).order;
  polymorphic_complextaylor::init_tpsa_cp(no, 2);
  std::array<polymorphic_taylor::real_8, 3> y;
  polymorphic_taylor::allocpolyn(y);
  ln::list(mf, {m, p.ld, p.b0, no, false});
  for (int i = 0; i < m; ++i) {
    polymorphic_taylor::equaltaylor(y[0], tpsa::dputint0(1.0, 1));
    polymorphic_taylor::equaltaylor(y[1], tpsa::dputint0(1.0, 2));
    polymorphic_taylor::dequaldacon(y[2], 0.0);
    tree_element_module::track_treep_g(el.b(el.b.lb + i), y);
    for (auto& c : y) {
      polymorphic_taylor::equal(c, polymorphic_taylor::dmulsc(c, s));
      polymorphic_taylor::printpoly(c, mf);
    }
  }
  polymorphic_taylor::resetpolyn0(y);
  record_io::close_unit(mf);
}

void print_pancake(pancake& el, int mf) {
  ++ifield_name;
  std::string name = record_io::list_directed_line({std::string_view("fieldmap"), ifield_name});
  file_handler::context(name);
  name += ".TXT";
  file_handler::context(name);
  std::string padded = name;
  padded.resize(120, ' ');
  ln::list(mf, {std::string_view(padded)});
  print_pancake_field(el, name);
}

void read_pancake_field(element& el, std::string_view filename) {
  const double s = field_scale(*el.p);
  int mf = 0;
  // The companion file is opened read-only as named; a missing one stops 864.
  record_io::open_options o;
  o.status = record_io::file_status::old;
  o.action = record_io::file_action::read;
  file_handler::kanalnummer(mf);
  if (record_io::open_unit(mf, std::string(filename), o) != 0) {
    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({std::string_view(" file "), filename,
                                                           std::string_view(" does not exist ")}));
    vok_stop("", 864);
  }
  int m = 0, no = 0;
  double r1 = 0, r2 = 0;
  bool flag = false;
  ln::values(mf, {&m, &r1, &r2, &no, &flag});
  if (m < 1 || no < 1) ln::fail(mf, "a field file needs slices and an order");
  ln::count_fits(mf, m, "slice count", min_bytes_a_slice);
  polymorphic_complextaylor::init_tpsa_cp(no, 2);
  // Made as the slices are read: a pipe has no length to check the count
  // against, and a file may end long before the count it claims.
  std::vector<tree_element_module::tree_element> trees;
  std::array<tpsa::taylor, 3> t;
  tpsa::allocdas(t);
  for (int i = 0; i < m; ++i) {
    for (auto& c : t) {
      // The engine reads nothing more after a series it could not read.
      if (!tpsa::rea(c, mf, "read_pancake_field"))
        ln::fail(mf, "slice " + std::to_string(i + 1) + " of " + std::to_string(m) + " cannot be read");
      tpsa::equal(c, tpsa::ddivsc(c, s));
    }
    tree_element_module::set_tree_g(trees.emplace_back(), t);
  }
  record_io::close_unit(mf);
  tpsa::killdas(t);
  s_def_element::setfamilyr(el, trees);
}

void read_pancake(element& el, int mf) {
  std::string name = ln::first_word(mf).substr(0, 120);
  file_handler::context(name);
  read_pancake_field(el, name);
}

}  // namespace vok::madx_keywords
