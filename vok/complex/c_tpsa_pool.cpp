// The pool of temporaries of the complex layer: the complex side of the
// scratch levels, the takes of every operator result and the clean-up of the
// assignments.

#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace vok::c_tpsa {

namespace pc = vok::precision_constants;
namespace cdb = vok::c_dabnew;
namespace df = vok::definition;

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void put(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

struct complex_traits {
  static int& master() { return df::c_master; }
  static int& count(int l) { return df::c_iass0user[ux(l)]; }
  static dalevel& level(int l) { return c_scratchda[ux(l)]; }
  static void new_vector(int& h) {
    c_taylor s;
    c_allocda(s);
    h = s.i;
  }
  static void release_vector(int& h) {
    // A node of a pool made before the engine was set up again names a
    // vector of the old store: dropped, the new store never had it.
    if (c_engine_holds(h)) cdb::c_dadal1(h);
    else h = 0;
  }
  // A raised take hands out the zero series.
  static void zero(int h) {
    if (!cdb::c_stable_da) return;
    if (h == 0) c_crap1("DEQUALDACON 1");
    cdb::c_dacon(h, 0.0);
  }
  [[noreturn]] static void too_deep(std::string_view who) {
    const std::string text = " cannot indent anymore in " + std::string(who) + " ";
    put({std::string_view(text), 10});
    int ignored = 0;
    pc::read_int(ignored);
    vok_stop("", 444);
  }
  [[noreturn]] static void no_level(int l) {
    put({"more scratch level needed ", l, 10});
    mypause(123);
    vok_stop("", 123);
  }
  [[noreturn]] static void broken_level(int l, int n) {
    df::c_master = l;
    put({"c_iass0user(c_master),c_scratchda(c_master)%n,newscheme_max"});
    put({df::c_iass0user[ux(l)], n, newscheme_max});
    put({" *  Should never be here in New Linked List Scheme               *"});
    put({" do you want a crash? "});
    vok_stop("");
  }
  static void above_top() { put({"Should not be here"}); }
};

using pool = scratch_ring::ring<complex_traits>;

// One more series of a composite result, on the level already raised.
void take_zero(c_taylor& s) {
  pool::ass0(s.i);
  complex_traits::zero(s.i);
}

void take_spinmatrix(c_spinmatrix& s) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) take_zero(s.s[ux(i)][ux(j)]);
}

void take_quaternion(c_quaternion& q) {
  for (c_taylor& x : q.x) take_zero(x);
}

}  // namespace

bool c_engine_holds(int h) {
  const auto& st = c_da_arrays::store;
  return h > st.nomax + 2 && h <= st.nda_dab && static_cast<std::size_t>(h) < st.allvec.size() &&
         st.allvec[static_cast<std::size_t>(h)];
}

void c_asstaylor(c_taylor& s) { pool::asstaylor(s.i, "c_asstaylor"); }

void c_ass0(c_taylor& s) { pool::ass0(s.i); }

void c_assmap(c_damap& m) {
  pool::raise("c_assmap");
  for (int i = 1; i <= m.n; ++i) take_zero(m.v[ux(i)]);
  take_spinmatrix(m.s);
  take_quaternion(m.q);
  m.x0.fill(0.0);
  m.tpsa = pc::use_tpsa;
}

void c_ass_vector_field(c_vector_field& f) {
  pool::raise("c_ass_vector_field");
  for (int i = 1; i <= f.n; ++i) take_zero(f.v[ux(i)]);
  take_quaternion(f.q);
  f.eps = 1e-9;
  f.nrmax = tpsalie::nrmax;
}

void c_ass_spinmatrix(c_spinmatrix& s) {
  pool::raise("c_ass_spinmatrix");
  take_spinmatrix(s);
}

void c_ass_spinor(c_spinor& s) {
  pool::raise("c_ass_spinor");
  for (int i = 1; i <= 3; ++i) take_zero(s.v[ux(i)]);
}

void c_ass_quaternion(c_quaternion& q) {
  pool::raise("c_ass_quaternion");
  take_quaternion(q);
}

void c_check_snake() {
  const int m0 = df::c_master;
  pool::check_snake();
  df::c_master = m0;
}

void c_report_level() {
  // The pool exists exactly while its work vector is held.
  if (df::c_temp == 0) return;
  for (int l = 1; l <= 10; ++l)
    record_io::write_record(
        record_io::stdout_unit,
        record_io::format_line("(A6, I4, A5, I4, A7)", {"Level ", l, " has ", c_scratchda[ux(l)].n, "Taylors"}));
}

void c_assign() {
  df::c_iass0user.fill(0);
  df::c_dummy = 0;
  cdb::c_etall1(df::c_dummy);
  c_taylor t;
  c_allocda(t);
  df::c_temp = t.i;
  for (dalevel& L : c_scratchda) {
    pool::set_up(L);
    L.nodes.clear();
  }
}

void c_deassign() {
  df::c_iass0user.fill(0);
  // Holders of a pool never created are 0: nothing to give back.
  complex_traits::release_vector(df::c_dummy);
  complex_traits::release_vector(df::c_temp);
  for (int l = 1; l <= 10; ++l) pool::kill_dalevel(c_scratchda[ux(l)]);
}

void set_up_level() {
  for (int l = 1; l <= 10; ++l) pool::set_up(c_scratchda[ux(l)]);
}

void set_up(dalevel& L) { pool::set_up(L); }
void de_set_up(dalevel& L) { pool::de_set_up(L); }
void null_it(dalevel& L) { pool::null_it(L); }
void line_l(dalevel& L, bool& doneit) { pool::line_l(L, doneit); }
void ring_l(dalevel& L, bool& doneit) { pool::ring_l(L, doneit); }
void append_da(dalevel& L) { pool::append_da(L); }
void insert_da(dalevel& L) { pool::insert_da(L); }
void c_alloc_da(dascratch& x) { pool::alloc_da(x); }
void dealloc_dascratch(dalevel& L, dascratch*& x) { pool::dealloc_dascratch(L, x); }
void kill_dalevel(dalevel& L) { pool::kill_dalevel(L); }

}  // namespace vok::c_tpsa
