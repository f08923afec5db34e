// The module's own class ids (pages, About entries, category), defined once for
// the filters that hand them out.
#include <initguid.h>

#include "win/module/class_ids.h"
