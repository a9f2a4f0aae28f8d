// The compiled script and the compiler service live in player/titleformat/host_script.cpp.
#include "player/media/titleformat_service.h"
