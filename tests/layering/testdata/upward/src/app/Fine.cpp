#include "link/ProtocolDriver.h"
#include "sensor/device/SensorAccess.h"
