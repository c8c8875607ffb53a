#include "headless/web/LiveHub.h"
