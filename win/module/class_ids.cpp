// The one definition of the module's own class ids.
#include <initguid.h>

#include "win/module/class_ids.h"
