// Everything the firmware needs of the chip: register blocks, core
// functions and the LL-named operations.
#pragma once

#include "cortex_m4.h"
#include "device_registers.h"
#include "ll_adc.h"
#include "ll_bus.h"
#include "ll_common.h"
#include "ll_dac.h"
#include "ll_gpio.h"
#include "ll_rcc.h"
#include "ll_system.h"
#include "ll_tim.h"
