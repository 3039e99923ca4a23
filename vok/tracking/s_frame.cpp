#include "vok/tracking/s_frame.hpp"

#include "record_io/format.hpp"
#include "record_io/units.hpp"

namespace vok::s_frame {

namespace {

void code_not_defined(int code, const char* tail) {
  static const record_io::compiled_format line("(a5,1x,i4,a30)");
  record_io::write_formatted(record_io::stdout_unit, line, {" R = ", code, tail});
}

}  // namespace

void null_f(magnet_frame& f) { f = magnet_frame{}; }

void alloc_f(std::unique_ptr<magnet_frame>& f) {
  f = std::make_unique<magnet_frame>(
      magnet_frame{global_origin, global_frame, global_origin, global_frame, global_origin, global_frame});
}

void dealloc_f(magnet_frame& f) {
  if (f.a) f = magnet_frame{};
}

void equal_f(magnet_frame& dest, const magnet_frame& src) {
  if (dest.o && src.o) dest = src;
}

void copy_vector(const magnet_frame* src, magnet_frame* dest) {
  if (src == nullptr || dest == nullptr) return;
  dest->ent = src->ent;
  dest->mid = src->mid;
  dest->exi = src->exi;
}

void null_af(affine_frame& af) { af = affine_frame{}; }

void alloc_af(std::unique_ptr<affine_frame>& af, std::optional<bool> with_frames) {
  af = std::make_unique<affine_frame>();
  if (with_frames.value_or(false)) {
    af->a = global_origin;
    af->ent = global_frame;
    af->b = global_origin;
    af->exi = global_frame;
  } else {
    af->angle = point3{};
    af->d = point3{};
  }
}

void kill_af(affine_frame& af) { af = affine_frame{}; }

void null_gs(std::vector<affine_frame_holder>& gs) {
  for (auto& g : gs) g.f = nullptr;
}

void zero_chart(chart& c, int code) {
  if (code == 0 || code == 1 || code == 2 || code == -1) {
    c.f.reset();
    c.d_in.reset();
    c.ang_in.reset();
    c.d_out.reset();
    c.ang_out.reset();
    if (code == -1) return;
    alloc_f(c.f);
    c.d_in = point3{};
    c.ang_in = point3{};
    c.d_out = point3{};
    c.ang_out = point3{};
    return;
  }
  code_not_defined(code, " NOT DEFINED IN ZERO_CHART (2)");
}

void zero_patch(patch& p, int code) {
  if (code == 0 || code == 1) {
    p = vok::patch{0, 1, 1, 1, 1, point3{}, point3{}, point3{}, point3{}, 0, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  } else if (code == -1) {
    p = vok::patch{};
  } else {
    code_not_defined(code, " NOT DEFINED IN ZERO_CHART (1)");
  }
}

void copy_chart(chart& dest, const chart& src) {
  if (!src.f) return;
  if (dest.f) {
    dest.d_in = src.d_in;
    dest.ang_in = src.ang_in;
    dest.d_out = src.d_out;
    dest.ang_out = src.ang_out;
    equal_f(*dest.f, *src.f);
  }
}

void copy_chart1(const chart& src, chart& dest) { copy_chart(dest, src); }

void copy_patch(patch& dest, const patch& src) {
  if (dest.patch && src.patch) dest = src;
}

void copy_patch1(const patch& src, patch& dest) { copy_patch(dest, src); }

}  // namespace vok::s_frame
