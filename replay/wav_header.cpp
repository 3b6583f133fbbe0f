#include "replay/loading.h"
