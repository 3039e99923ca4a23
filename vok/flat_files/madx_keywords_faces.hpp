#pragma once
// What both flat files keep of what is put on a magnet from outside: the
// faces hooked in place of its own (s_face_hook.hpp), rebuilt on reading by
// the factory their installer registered, and a layout fibre's mirrored spin
// frame. A file without these records reads as before.

#include <string>

#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_face_hook.hpp"

namespace vok::madx_keywords {

// Empty when el can be written whole, else why not, naming the element.
std::string face_hook_refusal(const element& el);
// The record of el's hooked faces; an empty kind when it has none.
face_hook_record face_record_of(const element& el);
// The faces of r put on el by the factory of its kind, and el's own faces
// switched off as its installer switched them; empty, or why not, naming
// the element (no factory registered, or values it refuses).
std::string put_read_faces(element& el, const face_hook_record& r);

}  // namespace vok::madx_keywords
