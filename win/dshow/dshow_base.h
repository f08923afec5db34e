#pragma once
// Everything a filter of the module builds on.
#include "win/dshow/base_filter.h"
#include "win/dshow/base_pin.h"
#include "win/dshow/class_factory.h"
#include "win/dshow/com_object.h"
#include "win/dshow/com_ptr.h"
#include "win/dshow/crit_sec.h"
#include "win/dshow/input_pin.h"
#include "win/dshow/media_type.h"
#include "win/dshow/output_pin.h"
#include "win/dshow/pos_pass_thru.h"
#include "win/dshow/setup_data.h"
