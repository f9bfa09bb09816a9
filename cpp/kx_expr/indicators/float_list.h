#pragma once

#include "kx_common/float_list.h"

namespace kx_expr::indicators {

using kx_common::FloatList;

}  // namespace kx_expr::indicators
