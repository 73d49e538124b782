#pragma once
// The JSON layer: strict reader (json_reader.hpp), byte-exact writer
// (json_writer.hpp) and declared records read and written by both
// (json_record.hpp).

#include "vd_base/json_error.hpp"
#include "vd_base/json_reader.hpp"
#include "vd_base/json_record.hpp"
#include "vd_base/json_value.hpp"
#include "vd_base/json_writer.hpp"
