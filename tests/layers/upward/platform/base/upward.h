// A base-layer header that reaches up into the run time: what the layers check must refuse.
#pragma once

#include "platform/host/form.h"
