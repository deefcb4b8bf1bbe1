#pragma once

#include <istream>
#include <vector>

#include "base/result.h"
#include "draws/draw.h"

namespace pk10 {

// Reads a whole draw file: a header line, then one draw per line (CR LF or LF), each
// `period,numbers` or `period,draw_time,numbers` with the ten two-digit numbers quoted (the
// format of the bundled real draws in data/). The draws come in file order; a malformed line
// fails the whole file with "line N: ...".
Result<std::vector<Draw>> readDrawCsv(std::istream& in);

}  // namespace pk10
