// SPDX-License-Identifier: GPL-3.0-or-later
#include "GatewayThing.h"
#include "Port.h"
#include "Nowhere.h"
