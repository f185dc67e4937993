#include "gui/ViewController.h"
#include "windowdriver/WindowDriver.h"
