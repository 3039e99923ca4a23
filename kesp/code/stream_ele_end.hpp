#pragma once
// stream_ele_end lives with the other element-end routines.

#include "kesp/code/element_end_tools.hpp"
