#include "headless/web/WebData.h"
