#pragma once

// The compiled script and the compiler service are shared by every back end.
#include "player/titleformat/host_script.h"
