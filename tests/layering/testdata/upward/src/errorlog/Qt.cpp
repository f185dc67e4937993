#include "platform/Clock.h"
#include "progress/GUIProgress.h"

#include <QString>
