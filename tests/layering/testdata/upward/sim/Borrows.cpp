#include "link/FrameCodec.h"
#include "platform/TextParsing.h"
#include "sim/SimBus.h"
