#pragma once

#include "app/Model.h"
#include "platform/Clock.h"
