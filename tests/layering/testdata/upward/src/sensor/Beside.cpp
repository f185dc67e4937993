#include "errorlog/ErrorLog.h"
#include "sensor/device/SensorAccess.h"
