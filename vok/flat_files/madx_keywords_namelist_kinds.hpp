#pragma once
// Transfer records of the kind groups of the name = value flat file.

namespace vok::madx_keywords {

struct namelist_kind_records {};

}  // namespace vok::madx_keywords
