#pragma once
// The board's modules still read through these names; the reader is the files port's.
#include "core/sys/files.h"

namespace qmr {

using sys::FileReadError;
using sys::read_regular_file;
using sys::read_small_file;

}  // namespace qmr
